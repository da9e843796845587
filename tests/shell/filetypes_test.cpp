// File-type registration on a temporary XDG data folder, with a PATH that
// holds only the stand-in tools a case puts there.
#include "shell/filetypes.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "platform/xdgfiles.h"
#include "shell/resources/resources.h"

namespace {

namespace fs = std::filesystem;

const std::string kOldExe = "/opt/korvatil/bin/korvatil";
const std::string kNewExe = "/home/user/moved here/korvatil";

class FileTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rvo-filetypes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ + "/data";
    bin_ = root_ + "/bin";
    // Only bin_ is created here. data_ stays absent until registration writes something, which the
    // final check of the no-folder test relies on.
    fs::create_directories(bin_);
    // The slots are fixed: 0 holds XDG_DATA_HOME, 1 holds PATH and 2 holds HOME. HOME is saved
    // even though SetUp leaves it alone, because one test unsets it and TearDown must put it back.
    Save("XDG_DATA_HOME", saved_[0]);
    Save("PATH", saved_[1]);
    Save("HOME", saved_[2]);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    Restore("XDG_DATA_HOME", saved_[0]);
    Restore("PATH", saved_[1]);
    Restore("HOME", saved_[2]);
    // The environment is restored before the folder goes, so no variable is left pointing at a
    // removed path.
    fs::remove_all(root_);
  }

  // An unset variable leaves `into` empty, so Restore unsets it again rather than setting it to an
  // empty string.
  static void Save(const char* name, std::optional<std::string>& into) {
    const char* value = getenv(name);
    if (value != nullptr) into = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }

  // Every file under the data folder with its inode and modification time:
  // a rewrite (a new file renamed into place) changes both.
  std::map<std::string, std::tuple<ino_t, int64_t, int64_t>> Snapshot() const {
    // Snapshots compare equal only when every file has the same path, inode, seconds and
    // nanoseconds. With the error_code overload, a missing data folder yields an empty map instead
    // of throwing.
    std::map<std::string, std::tuple<ino_t, int64_t, int64_t>> files;
    std::error_code error;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(data_, error)) {
      struct stat st {};
      // Directories and paths that fail stat are skipped, so only regular files are counted.
      if (stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files[e.path()] = {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    return files;
  }

  // Returns the key's value from the "Desktop Entry" group. A missing file, unparsable text and a
  // missing key all come back as an empty string. The string from g_key_file_get_string is owned
  // by the caller, hence g_free.
  std::string EntryKey(const char* key) const {
    const std::optional<std::string> text = ReadXdgFile(DesktopEntryPath(data_));
    if (!text) return {};
    GKeyFile* file = g_key_file_new();
    std::string out;
    if (g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
      gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
      if (value != nullptr) out = value;
      g_free(value);
    }
    g_key_file_unref(file);
    return out;
  }

  // True only when the package file exists and holds an element for this exact MIME type.
  bool HasElement(const FileType& type) const {
    const std::optional<std::string> package = ReadXdgFile(MimePackagePath(data_));
    return package && FindMimeTypeElement(*package, type.mimeType);
  }
  // Matches whole entries of the desktop entry's MimeType list, not substrings.
  bool Listed(const FileType& type) const {
    const std::optional<std::string> entry = ReadXdgFile(DesktopEntryPath(data_));
    if (!entry) return false;
    for (const std::string& t : DesktopEntryMimeTypes(*entry)) {
      if (t == type.mimeType) return true;
    }
    return false;
  }
  bool HasIcon(const FileType& type) const { return fs::exists(FileTypeIconPath(data_, type)); }

  std::string root_, data_, bin_;
  std::optional<std::string> saved_[3];
};

TEST_F(FileTypesTest, FromNothingStartUpWritesBothTypesAndASecondStartWritesNothing) {
  // Passing true makes an icon alone count as registered, as the trace test shows. Here nothing
  // exists at all.
  EXPECT_FALSE(IsFileTypeRegistered(kKvFileType, true));
  RegisterMissingFileTypes(kOldExe);

  const std::optional<std::string> package = ReadXdgFile(MimePackagePath(data_));
  ASSERT_TRUE(package);
  const std::optional<std::string> kv = FindMimeTypeElement(*package, "application/x-korvatil");
  const std::optional<std::string> kvd = FindMimeTypeElement(*package, "application/x-korvatil-kvd");
  ASSERT_TRUE(kv && kvd);
  EXPECT_NE(kv->find("<glob pattern=\"*.kv\"/>"), std::string::npos);
  EXPECT_NE(kv->find("<comment>Korvatil KV File</comment>"), std::string::npos);
  EXPECT_NE(kvd->find("<glob pattern=\"*.kvd\"/>"), std::string::npos);
  EXPECT_NE(kvd->find("<comment>Korvatil KVD File</comment>"), std::string::npos);

  // The path has no spaces, so Exec is written without quotes and followed by the %f file
  // argument.
  EXPECT_EQ(EntryKey("Exec"), kOldExe + " %f");
  // The list keeps .kv before .kvd and ends with a semicolon.
  EXPECT_EQ(EntryKey("MimeType"), "application/x-korvatil;application/x-korvatil-kvd;");
  const std::span<const unsigned char> png1 = EmbeddedImage("icon1"), png2 = EmbeddedImage("icon2");
  ASSERT_FALSE(png1.empty() || png2.empty());
  // Each type gets its own embedded image: icon1 for .kv and icon2 for .kvd.
  EXPECT_EQ(ReadXdgFile(FileTypeIconPath(data_, kKvFileType)), std::string(png1.begin(), png1.end()));
  EXPECT_EQ(ReadXdgFile(FileTypeIconPath(data_, kKvdFileType)), std::string(png2.begin(), png2.end()));
  EXPECT_NE(FileTypeIconPath(data_, kKvFileType), FileTypeIconPath(data_, kKvdFileType));
  EXPECT_TRUE(IsFileTypeRegistrationCurrent(kKvFileType, kOldExe));
  EXPECT_TRUE(IsFileTypeRegistrationCurrent(kKvdFileType, kOldExe));

  const auto before = Snapshot();
  // With no cache tools on PATH, the four files are the package, the entry and the two icons.
  ASSERT_EQ(before.size(), 4u);
  RegisterMissingFileTypes(kOldExe);
  // Equal snapshots mean no file was added, removed or renamed into place.
  EXPECT_EQ(Snapshot(), before);
  // Start-up from elsewhere does not rewrite either: that is the command's job.
  RegisterMissingFileTypes(kNewExe);
  EXPECT_EQ(Snapshot(), before);
}

// Each case leaves exactly one of the three pieces for .kv and checks that start-up neither
// completes nor overwrites that type, while .kvd is written in full.
TEST_F(FileTypesTest, AnyOneTraceLeftCountsAsRegisteredAndStartUpLeavesThatTypeAlone) {
  enum Trace { kElement, kListing, kIcon };
  struct Case {
    Trace kept;
    bool registeredWithoutIcon;
  };
  const Case kCases[] = {{kElement, true}, {kListing, true}, {kIcon, false}};
  for (const Case& c : kCases) {
    // The enum value is printed as its number: 0, 1 or 2.
    SCOPED_TRACE(c.kept);
    // Each case starts from an empty data folder.
    fs::remove_all(data_);
    switch (c.kept) {
      case kElement:
        ASSERT_TRUE(
            WriteXdgFile(MimePackagePath(data_), MergeMimePackage("", {kKvFileType.mimeType, "old text", "*.kv"})));
        break;
      case kListing:
        ASSERT_TRUE(WriteXdgFile(DesktopEntryPath(data_),
                                 DesktopEntryText("Korvatil", kOldExe, {std::string(kKvFileType.mimeType)})));
        break;
      case kIcon:
        ASSERT_TRUE(WriteXdgFile(FileTypeIconPath(data_, kKvFileType), "an old icon"));
        break;
    }
    EXPECT_TRUE(IsFileTypeRegistered(kKvFileType, true));
    // With false, an icon alone does not count. The element or the listing alone still does.
    EXPECT_EQ(IsFileTypeRegistered(kKvFileType, false), c.registeredWithoutIcon);
    EXPECT_FALSE(IsFileTypeRegistered(kKvdFileType, true));

    RegisterMissingFileTypes(kNewExe);
    // Start-up does not add the pieces that were not kept, even though .kv is not current.
    EXPECT_EQ(HasElement(kKvFileType), c.kept == kElement);
    EXPECT_EQ(Listed(kKvFileType), c.kept == kListing);
    EXPECT_EQ(HasIcon(kKvFileType), c.kept == kIcon);
    if (c.kept == kElement) {
      EXPECT_NE(ReadXdgFile(MimePackagePath(data_))->find("old text"), std::string::npos);
    }
    if (c.kept == kIcon) {
      EXPECT_EQ(ReadXdgFile(FileTypeIconPath(data_, kKvFileType)), "an old icon");
    }
    // A partial registration is never current, whatever the executable.
    EXPECT_FALSE(IsFileTypeRegistrationCurrent(kKvFileType, kNewExe));
    EXPECT_TRUE(IsFileTypeRegistrationCurrent(kKvdFileType, kNewExe));
  }
}

TEST_F(FileTypesTest, AfterTheExecutableMovesTheCommandShowsItAndRepairsIt) {
  RegisterMissingFileTypes(kOldExe);
  CommandRouter router;
  // The router is given the new path while the files still name the old one.
  AddFileTypeCommands(router, kNewExe);

  CmdUI ui = router.Query(cmd::kRegisterFileTypes);
  EXPECT_TRUE(ui.enabled);
  // check 0 together with enabled shows a registration that exists but is out of date.
  EXPECT_EQ(ui.check, 0);
  EXPECT_TRUE(IsFileTypeRegistered(kKvFileType, true));

  ASSERT_TRUE(router.Dispatch(cmd::kRegisterFileTypes));
  ui = router.Query(cmd::kRegisterFileTypes);
  EXPECT_FALSE(ui.enabled);
  EXPECT_EQ(ui.check, 1);
  // This path has a space, so Exec is now quoted.
  EXPECT_EQ(EntryKey("Exec"), "\"" + kNewExe + "\" %f");
  EXPECT_EQ(EntryKey("MimeType"), "application/x-korvatil;application/x-korvatil-kvd;");
  EXPECT_TRUE(IsFileTypeRegistrationCurrent(kKvdFileType, kNewExe));
  // Being current is tied to one executable path, so the old path no longer matches.
  EXPECT_FALSE(IsFileTypeRegistrationCurrent(kKvFileType, kOldExe));
  // Disabled while current, so the command cannot be sent again.
  EXPECT_FALSE(router.Dispatch(cmd::kRegisterFileTypes));
}

TEST_F(FileTypesTest, AnyDifferenceInTheKvFilesMakesTheCommandAvailableAndItRepairsIt) {
  struct Case {
    const char* what;
    std::function<void(const std::string& data)> change;
    bool current;  // the ".kv" registration after the change
  };
  const Case kCases[] = {
      {"the package deleted", [](const std::string& d) { fs::remove(MimePackagePath(d)); }, false},
      {"the entry deleted", [](const std::string& d) { fs::remove(DesktopEntryPath(d)); }, false},
      {"the icon deleted", [](const std::string& d) { fs::remove(FileTypeIconPath(d, kKvFileType)); }, false},
      {"the icon replaced", [](const std::string& d) { WriteXdgFile(FileTypeIconPath(d, kKvFileType), "x"); }, false},
      {"the description edited",
       [](const std::string& d) {
         // Merges a .kv element described as "Edited" into the existing package.
         WriteXdgFile(MimePackagePath(d),
                      MergeMimePackage(*ReadXdgFile(MimePackagePath(d)), {kKvFileType.mimeType, "Edited", "*.kv"}));
       },
       false},
      {"the entry names another program",
       [](const std::string& d) {
         // Keeps the MIME list but names another program in the entry.
         WriteXdgFile(DesktopEntryPath(d), DesktopEntryText("Korvatil", "/usr/bin/other",
                                                            DesktopEntryMimeTypes(*ReadXdgFile(DesktopEntryPath(d)))));
       },
       false},
      {"a line added to the entry",
       [](const std::string& d) { WriteXdgFile(DesktopEntryPath(d), *ReadXdgFile(DesktopEntryPath(d)) + "X-A=1\n"); },
       false},
      // The update handler looks at the first type only.
      {"the second type's icon deleted", [](const std::string& d) { fs::remove(FileTypeIconPath(d, kKvdFileType)); },
       true},
      {"the second type's description edited",
       [](const std::string& d) {
         WriteXdgFile(MimePackagePath(d),
                      MergeMimePackage(*ReadXdgFile(MimePackagePath(d)), {kKvdFileType.mimeType, "Edited", "*.kvd"}));
       },
       true},
      {"the second type's listing removed",
       [](const std::string& d) {
         // Still names the old executable and lists .kv, so only .kvd's listing is gone.
         WriteXdgFile(DesktopEntryPath(d), DesktopEntryText("Korvatil", kOldExe, {std::string(kKvFileType.mimeType)}));
       },
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_);
    // Each case starts from a fresh full registration with the old path.
    RegisterMissingFileTypes(kOldExe);
    c.change(data_);
    CommandRouter router;
    AddFileTypeCommands(router, kOldExe);
    EXPECT_EQ(IsFileTypeRegistrationCurrent(kKvFileType, kOldExe), c.current);
    // The command is enabled exactly when .kv is not current.
    EXPECT_EQ(router.Query(cmd::kRegisterFileTypes).enabled, !c.current);
    // Called directly rather than through the router, so it runs even in the cases where the
    // command is disabled. Afterwards both types are current again.
    OnRegisterFileTypes(kOldExe);
    EXPECT_TRUE(IsFileTypeRegistrationCurrent(kKvFileType, kOldExe));
    EXPECT_TRUE(IsFileTypeRegistrationCurrent(kKvdFileType, kOldExe));
  }
}

TEST_F(FileTypesTest, AFolderThatCannotBeWrittenFailsQuietly) {
  // A file where the data folder should be: even root cannot write below it.
  ASSERT_TRUE(WriteXdgFile(root_ + "/blocked", "a file"));
  // A regular file sits in the path, so the folders cannot be created whatever the permissions.
  setenv("XDG_DATA_HOME", (root_ + "/blocked/data").c_str(), 1);
  RegisterMissingFileTypes(kOldExe);
  EXPECT_FALSE(RegisterFileType(kKvFileType, kOldExe));
  EXPECT_FALSE(IsFileTypeRegistered(kKvFileType, true));
  CommandRouter router;
  AddFileTypeCommands(router, kOldExe);
  // A failed write leaves the command enabled, and dispatching it still reports that it was
  // handled.
  EXPECT_TRUE(router.Query(cmd::kRegisterFileTypes).enabled);
  EXPECT_TRUE(router.Dispatch(cmd::kRegisterFileTypes));
  EXPECT_TRUE(router.Query(cmd::kRegisterFileTypes).enabled);

  // Only the icons blocked: the rest is written, the registration is not
  // current, and once the way is free the command completes it.
  setenv("XDG_DATA_HOME", data_.c_str(), 1);
  // A plain file named "icons" blocks only the icon folder.
  ASSERT_TRUE(WriteXdgFile(data_ + "/icons", "a file"));
  EXPECT_FALSE(RegisterFileType(kKvFileType, kOldExe));
  EXPECT_TRUE(HasElement(kKvFileType));
  EXPECT_TRUE(Listed(kKvFileType));
  EXPECT_FALSE(IsFileTypeRegistrationCurrent(kKvFileType, kOldExe));
  fs::remove(data_ + "/icons");
  // This router was built while the data folder was blocked. The repair still lands in the
  // restored folder, so the folder is looked up at dispatch time.
  ASSERT_TRUE(router.Dispatch(cmd::kRegisterFileTypes));
  EXPECT_TRUE(IsFileTypeRegistrationCurrent(kKvFileType, kOldExe));
}

TEST_F(FileTypesTest, NothingIsWrittenWithoutAnAbsoluteFolderOrANameableExecutable) {
  const fs::path work = root_ + "/work";
  fs::create_directories(work);
  const fs::path old = fs::current_path();
  // The working folder is empty, so any write resolved against the relative XDG_DATA_HOME would
  // show up inside it.
  fs::current_path(work);
  setenv("XDG_DATA_HOME", "relative", 1);
  unsetenv("HOME");
  RegisterMissingFileTypes(kOldExe);
  OnRegisterFileTypes(kOldExe);
  // The working folder is put back before the check, since TearDown removes `work` along with the
  // rest of root_.
  fs::current_path(old);
  EXPECT_TRUE(fs::is_empty(work));

  setenv("XDG_DATA_HOME", data_.c_str(), 1);
  // An empty path and a path holding a byte that is not valid UTF-8.
  for (const std::string& exe : {std::string(), std::string("/opt/\xff/korvatil")}) {
    RegisterMissingFileTypes(exe);
    EXPECT_FALSE(RegisterFileType(kKvFileType, exe));
    EXPECT_FALSE(IsFileTypeRegistrationCurrent(kKvFileType, exe));
    // Not even the data folder is created.
    EXPECT_FALSE(fs::exists(data_));
  }
}

TEST_F(FileTypesTest, TheDesktopsCachesAreRebuiltForWhatWasWritten) {
  const std::string log = root_ + "/tools.log";
  for (const char* tool : {"update-mime-database", "update-desktop-database"}) {
    const std::string path = bin_ + "/" + tool;
    // The log path is single-quoted so the shell takes it as one word.
    std::ofstream(path) << "#!/bin/sh\necho \"" << tool << " $*\" >> '" << log << "'\n";
    // owner_all includes the execute bit, which is what makes the scripts runnable from PATH.
    fs::permissions(path, fs::perms::owner_all);
  }
  RegisterMissingFileTypes(kOldExe);
  // Each tool is given its own subfolder of the data folder.
  const std::string mime = "update-mime-database " + data_ + "/mime\n";
  const std::string desktop = "update-desktop-database " + data_ + "/applications\n";
  // Once for both types: each run reads the whole folder.
  EXPECT_EQ(ReadXdgFile(log), mime + desktop);
  EXPECT_TRUE(IsFileTypeRegistrationCurrent(kKvFileType, kOldExe));
  // A second start-up writes nothing, so neither tool runs again.
  RegisterMissingFileTypes(kOldExe);
  EXPECT_EQ(ReadXdgFile(log), mime + desktop);
  // The command rewrites everything and runs both tools again, even though the registration was
  // already current.
  OnRegisterFileTypes(kOldExe);
  EXPECT_EQ(ReadXdgFile(log), mime + desktop + mime + desktop);

  // Nothing written, nothing run.
  setenv("XDG_DATA_HOME", (log + "/data").c_str(), 1);
  OnRegisterFileTypes(kOldExe);
  EXPECT_EQ(ReadXdgFile(log), mime + desktop + mime + desktop);
}

}  // namespace
