// File-type registration over the XDG files: what a registration writes is
// computed once from the files as they stand, so "current" means exactly
// "a rewrite would change nothing".
#include "shell/filetypes.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/xdgfiles.h"
#include "shell/resources/resources.h"

namespace {

// The name of the package, the entry and the program in them; both types
// share the package and the entry.
constexpr const char* kProgramName = "Korvatil";
// The stem names the package and the entry files. With home "/h" the package is
// "/h/mime/packages/korvatil.xml" and the entry is "/h/applications/korvatil.desktop".
constexpr const char* kFileStem = "korvatil";

// The full contents each file would hold after this type is registered, built from the files as
// they are now.
struct Wanted {
  std::string package;
  std::string entry;  // empty when the executable cannot be named in it
  std::optional<std::string> icon;
};

// The package keeps other types' elements through the merge, and the entry keeps its existing
// MimeType list. Registering the second type therefore leaves the first intact. For extension
// ".kv" the glob is "*.kv".
std::optional<Wanted> WantedFiles(const FileType& type, const std::string& executable, const std::string& home) {
  if (home.empty()) return std::nullopt;
  Wanted w;
  std::string glob = "*";
  glob += type.extension;
  w.package = MergeMimePackage(ReadXdgFile(MimePackagePath(home)).value_or(""),
                               XdgMimeType{type.mimeType, type.description, glob});
  std::vector<std::string> types = DesktopEntryMimeTypes(ReadXdgFile(DesktopEntryPath(home)).value_or(""));
  // The type is appended only when absent, so a second registration produces identical text and
  // the registration reads as current.
  if (std::find(types.begin(), types.end(), type.mimeType) == types.end()) types.emplace_back(type.mimeType);
  w.entry = DesktopEntryText(kProgramName, executable, types);
  // An empty entry or a missing embedded icon abandons the whole registration before any file is
  // written.
  if (w.entry.empty()) return std::nullopt;
  if (!type.iconIndex.empty()) {
    std::span<const unsigned char> png = EmbeddedImage("icon" + std::string(type.iconIndex));
    // For iconIndex "1" the image is looked up under "icon1".
    if (png.empty()) return std::nullopt;
    w.icon = std::string(png.begin(), png.end());
  }
  return w;
}

// What one registration wrote, so that the caches are rebuilt once for a
// whole start-up or command.
struct Written {
  // Add merges only package and entry, which are the flags RefreshXdgDatabases uses; complete
  // stays per type.
  bool package = false, entry = false, complete = false;
  void Add(const Written& w) {
    package |= w.package;
    entry |= w.entry;
  }
};

// The writes run in order package, entry, icon, and each is attempted only if the one before
// succeeded. A type with no icon is complete once its entry is written.
Written WriteFileType(const FileType& type, const std::string& executable, const std::string& home) {
  Written out;
  const std::optional<Wanted> w = WantedFiles(type, executable, home);
  if (!w) return out;
  out.package = WriteXdgFile(MimePackagePath(home), w->package);
  out.entry = out.package && WriteXdgFile(DesktopEntryPath(home), w->entry);
  out.complete = out.entry && (!w->icon || WriteXdgFile(FileTypeIconPath(home, type), *w->icon));
  return out;
}

// The error_code overload makes any failure to check count as "not there" instead of throwing.
bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

std::string MimePackagePath(const std::string& dataHome) { return dataHome + "/mime/packages/" + kFileStem + ".xml"; }

std::string DesktopEntryPath(const std::string& dataHome) {
  return dataHome + "/applications/" + kFileStem + ".desktop";
}

std::string FileTypeIconPath(const std::string& dataHome, const FileType& type) {
  // The theme finds a MIME type's icon by the type's name with '-' for '/'.
  std::string name(type.mimeType);
  // "application/x-korvatil" becomes "application-x-korvatil.png".
  std::replace(name.begin(), name.end(), '/', '-');
  return dataHome + "/icons/hicolor/32x32/mimetypes/" + name + ".png";
}

bool RegisterFileType(const FileType& type, const std::string& executable) {
  const std::string home = XdgDataHome();
  const Written w = WriteFileType(type, executable, home);
  // The refresh runs even when nothing was written; the flags choose which caches to rebuild.
  RefreshXdgDatabases(home, w.package, w.entry);
  return w.complete;
}

// One trace is enough, so a registration that stopped part way is not retried at start-up.
bool IsFileTypeRegistered(const FileType& type, bool withIcon) {
  const std::string home = XdgDataHome();
  if (home.empty()) return false;
  if (std::optional<std::string> package = ReadXdgFile(MimePackagePath(home));
      package && FindMimeTypeElement(*package, type.mimeType)) {
    return true;
  }
  if (std::optional<std::string> entry = ReadXdgFile(DesktopEntryPath(home))) {
    const std::vector<std::string> types = DesktopEntryMimeTypes(*entry);
    if (std::find(types.begin(), types.end(), type.mimeType) != types.end()) return true;
  }
  return withIcon && !type.iconIndex.empty() && Exists(FileTypeIconPath(home, type));
}

bool IsFileTypeRegistrationCurrent(const FileType& type, const std::string& executable) {
  const std::string home = XdgDataHome();
  const std::optional<Wanted> w = WantedFiles(type, executable, home);
  if (!w) return false;
  // A missing file reads as nullopt, which never equals the wanted text, so any absent file makes
  // the registration not current.
  if (ReadXdgFile(MimePackagePath(home)) != w->package) return false;
  if (ReadXdgFile(DesktopEntryPath(home)) != w->entry) return false;
  return !w->icon || ReadXdgFile(FileTypeIconPath(home, type)) == w->icon;
}

void RegisterMissingFileTypes(const std::string& executable) {
  const std::string home = XdgDataHome();
  Written all;
  // Both types are checked, and the caches are refreshed once after both.
  for (const FileType* type : {&kKvFileType, &kKvdFileType}) {
    if (!IsFileTypeRegistered(*type, true)) all.Add(WriteFileType(*type, executable, home));
  }
  RefreshXdgDatabases(home, all.package, all.entry);
}

void OnRegisterFileTypes(const std::string& executable) {
  const std::string home = XdgDataHome();
  // WantedFiles rereads the files for each type, so the second type merges into what the first
  // write left.
  Written all = WriteFileType(kKvFileType, executable, home);
  all.Add(WriteFileType(kKvdFileType, executable, home));
  RefreshXdgDatabases(home, all.package, all.entry);
}

void OnUpdateRegisterFileTypes(CmdUI& ui, const std::string& executable) {
  // Only the ".kv" type decides the menu state.
  const bool current = IsFileTypeRegistrationCurrent(kKvFileType, executable);
  ui.enabled = !current;
  ui.check = current ? 1 : 0;
}

void AddFileTypeCommands(CommandRouter& router, const std::string& executable) {
  // Each lambda captures executable by value, so it stays valid after the caller's string is gone.
  router.On(cmd::kRegisterFileTypes, [executable](int32_t) { OnRegisterFileTypes(executable); });
  router.OnUpdate(cmd::kRegisterFileTypes, [executable](CmdUI& ui) { OnUpdateRegisterFileTypes(ui, executable); });
}
