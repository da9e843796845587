// The XDG texts read back the way the desktop reads them (GLib's key-file
// and shell-word parsers, its markup parser), and the file writer on
// temporary folders.
#include "platform/xdgfiles.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// An Exec word after the launcher's field-code pass: "%%" is a percent sign;
// a lone '%' would be a field code, which the program's path must never hold.
std::optional<std::string> WithoutFieldCodes(const std::string& word) {
  std::string out;
  // Walks the word once: "/opt/100%%/korvatil" becomes "/opt/100%/korvatil", while
  // "/opt/%f/korvatil" or a trailing '%' makes the whole word fail.
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out += word[i];
    } else if (i + 1 < word.size() && word[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      // A nullopt never compares equal to the expected path, so any lone field code in the
      // program's word fails the test.
      return std::nullopt;
    }
  }
  return out;
}

// The words of the Exec line of an entry text.
std::vector<std::string> ExecWords(const std::string& entry) {
  std::vector<std::string> words;
  GKeyFile* file = g_key_file_new();
  // EXPECT rather than ASSERT: a text that does not load is reported, and the lookups below then
  // find no Exec key and give an empty word list.
  EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) << entry;
  // The key-file reader undoes the key file's own escapes first; the shell-word split below undoes
  // the Exec quoting, the same two passes a launcher makes.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar** argv = nullptr;
  // A missing Exec key or a line the shell parser rejects both leave `words` empty, which the size
  // check in the test then reports.
  if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a != nullptr; ++a) words.emplace_back(*a);
  }
  // GLib's g_strfreev and g_free both accept null, so the failure paths need no separate cleanup.
  g_strfreev(argv);
  g_free(exec);
  g_key_file_unref(file);
  return words;
}

TEST(DesktopEntry, TheExecutableSurvivesTheLaunchersUnquotingWhateverItsPathHolds) {
  // Each path carries something the key file or the shell would otherwise read: spaces, percents,
  // quotes, a backslash, '$', backticks, a newline, a tab, ';', an apostrophe, non-ASCII letters,
  // '=' and brackets.
  const char* kPaths[] = {
      "/usr/bin/korvatil",      "/home/a b/korvatil",      "/opt/100%/korvatil", "/opt/%f/korvatil",
      "/x/\"quoted\"/korvatil", "/x/back\\slash/korvatil", "/x/$HOME/korvatil",  "/x/`id`/korvatil",
      "/x/new\nline/korvatil",  "/x/semi;colon/korvatil",  "/x/tab\there",       "/x/it's/korvatil",
      "/x/ü and ß/korvatil",    "/x/a=b[c]/korvatil",
  };
  for (const char* path : kPaths) {
    const std::string entry = DesktopEntryText("Korvatil", path, {"application/x-korvatil"});
    const std::vector<std::string> words = ExecWords(entry);
    // Exactly two words: however odd the path, it must stay a single argument, followed by the
    // file placeholder.
    ASSERT_EQ(words.size(), 2u) << entry;
    EXPECT_EQ(WithoutFieldCodes(words[0]), path) << entry;
    EXPECT_EQ(words[1], "%f");
  }
}

TEST(DesktopEntry, APathThatCannotBeWrittenGivesNoEntry) {
  // Neither an empty path nor one holding the bytes 0xff and 0xfe, which UTF-8 never uses, can go
  // into the UTF-8 key file, so both give an empty text.
  EXPECT_EQ(DesktopEntryText("Korvatil", "", {"application/x-korvatil"}), "");
  EXPECT_EQ(DesktopEntryText("Korvatil", "/x/\xff\xfe/korvatil", {"application/x-korvatil"}), "");
}

TEST(DesktopEntry, TheMimeTypeListReadsBack) {
  const std::vector<std::string> types = {"application/x-korvatil", "application/x-korvatil-kvd"};
  EXPECT_EQ(DesktopEntryMimeTypes(DesktopEntryText("Korvatil", "/usr/bin/korvatil", types)), types);
  // An empty list reads back empty rather than failing.
  EXPECT_EQ(DesktopEntryMimeTypes(DesktopEntryText("Korvatil", "/usr/bin/korvatil", {})), std::vector<std::string>{});
  // Neither a text that is no key file nor a MimeType key in a group other than the desktop
  // entry's yields any types.
  EXPECT_TRUE(DesktopEntryMimeTypes("not a key file\n\x01").empty());
  EXPECT_TRUE(DesktopEntryMimeTypes("[Other]\nMimeType=a/b;\n").empty());
}

// The three fields are used below as the type name, the description that ends up in the comment
// element, and the glob.
const XdgMimeType kKv = {"application/x-korvatil", "Korvatil KV File", "*.kv"};
const XdgMimeType kKvd = {"application/x-korvatil-kvd", "Korvatil KVD File", "*.kvd"};

TEST(MimePackage, EachTypeKeepsOneElementAndTheOthersStayAsTheyWere) {
  // Merging into an empty text builds a fresh package; `one` is also the result the broken inputs
  // at the end must give.
  const std::string one = MergeMimePackage("", kKv);
  EXPECT_EQ(FindMimeTypeElement(one, kKv.type), MimeTypeElement(kKv));
  EXPECT_FALSE(FindMimeTypeElement(one, kKvd.type));

  const std::string both = MergeMimePackage(one, kKvd);
  EXPECT_EQ(FindMimeTypeElement(both, kKv.type), MimeTypeElement(kKv));
  EXPECT_EQ(FindMimeTypeElement(both, kKvd.type), MimeTypeElement(kKvd));
  // Merging a type whose element is unchanged returns the text byte for byte, so rewriting the
  // file changes nothing.
  EXPECT_EQ(MergeMimePackage(both, kKv), both);
  EXPECT_EQ(MergeMimePackage(both, kKvd), both);
  // A new type goes after the ones already present.
  EXPECT_LT(both.find(kKv.type), both.find(kKvd.type));

  // A changed description replaces the element in its place.
  const XdgMimeType renamed = {kKv.type, "Renamed", kKv.glob};
  const std::string replaced = MergeMimePackage(both, renamed);
  EXPECT_EQ(FindMimeTypeElement(replaced, kKv.type), MimeTypeElement(renamed));
  EXPECT_EQ(FindMimeTypeElement(replaced, kKvd.type), MimeTypeElement(kKvd));
  EXPECT_LT(replaced.find(kKv.type), replaced.find(kKvd.type));
  // The old description is gone from the whole text, not just from the element that was found.
  EXPECT_EQ(replaced.find("Korvatil KV File"), std::string::npos);

  // An element written by someone else is kept word for word.
  const std::string foreign =
      "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"x\">\n<mime-type type=\"text/x-other\"><glob "
      "pattern=\"*.o1\"/></mime-type>\n</mime-info>\n";
  const std::string merged = MergeMimePackage(foreign, kKv);
  EXPECT_EQ(FindMimeTypeElement(merged, "text/x-other"),
            "<mime-type type=\"text/x-other\"><glob pattern=\"*.o1\"/></mime-type>");
  EXPECT_TRUE(FindMimeTypeElement(merged, kKv.type));

  for (const char* broken : {"", "garbage", "<mime-info>\n<mime-type type=\"application/x-korvatil\">unclosed"}) {
    // Each broken input, the empty text included, is dropped and replaced by a fresh package
    // holding only the merged type.
    EXPECT_EQ(MergeMimePackage(broken, kKv), one) << broken;
  }
}

// The package as a markup parser sees it: the comment texts it holds.
struct Comments {
  // One entry per text callback seen while inside a comment element, in document order.
  std::vector<std::string> texts;
  // Set by the start of a comment element and cleared by the end of any element, so whitespace
  // between elements is never collected.
  bool inComment = false;
};

TEST(MimePackage, ItIsWellFormedXmlWhateverTheTextsHold) {
  // Ampersands, angle brackets and quotes in the description and glob must be escaped, or the
  // markup parser below fails.
  const XdgMimeType odd = {"application/x-t", "A & B <c> \"d\"", "*.t&"};
  const std::string package = MergeMimePackage(MergeMimePackage("", kKv), odd);
  GMarkupParser parser = {};
  parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data,
                            GError**) { static_cast<Comments*>(data)->inComment = g_str_equal(name, "comment"); };
  parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    static_cast<Comments*>(data)->inComment = false;
  };
  // GMarkup passes the text with its entities already decoded, so the collected texts are compared
  // with the unescaped descriptions.
  parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
    Comments* c = static_cast<Comments*>(data);
    if (c->inComment) c->texts.emplace_back(text, length);
  };
  Comments comments;
  GMarkupParseContext* context =
      g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &comments, nullptr);
  GError* error = nullptr;
  // The short circuit skips end_parse once parsing failed; either step may fill `error`, which the
  // message below prints.
  const bool parsed =
      g_markup_parse_context_parse(context, package.data(), static_cast<gssize>(package.size()), &error) &&
      g_markup_parse_context_end_parse(context, &error);
  EXPECT_TRUE(parsed) << (error != nullptr ? error->message : "") << "\n" << package;
  if (error != nullptr) g_error_free(error);
  g_markup_parse_context_free(context);
  // Exactly two comments in order: the markup holds nothing extra, and the odd description
  // survives escaping unchanged.
  EXPECT_EQ(comments.texts, (std::vector<std::string>{"Korvatil KV File", "A & B <c> \"d\""}));
  EXPECT_TRUE(FindMimeTypeElement(package, odd.type));
}

TEST(XdgDataHome, OnlyAnAbsoluteFolderIsUsed) {
  struct Case {
    const char* xdg;   // null: unset
    const char* home;  // null: unset
    const char* want;
  };
  const Case kCases[] = {
      {"/tmp/d", "/root", "/tmp/d"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/d", "/home/u", "/home/u/.local/share"},
      {"relative/d", nullptr, ""},
      {nullptr, "relative", ""},
  };
  // getenv's pointer may be overwritten by the setenv calls below, so the values are copied into
  // strings first and these pointers are only tested for null.
  const char* oldXdg = getenv("XDG_DATA_HOME");
  const char* oldHome = getenv("HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
  for (const Case& c : kCases) {
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    // Only an absolute XDG_DATA_HOME is used as it stands; an unset, empty or relative one falls
    // back to HOME plus "/.local/share", and with no absolute HOME the result is empty.
    EXPECT_EQ(XdgDataHome(), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
  // Restores the environment as it was, unsetting what was unset before, so later tests see no
  // change.
  oldXdg ? setenv("XDG_DATA_HOME", savedXdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
  oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

TEST(XdgFile, WritingCreatesTheFoldersAndReplacesTheFileWhole) {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/rvo-xdgfile-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string path = dir + "/a/b/c.txt";
  EXPECT_FALSE(ReadXdgFile(path));
  // Ten bytes with a NUL in the middle check that the file is written and read by length, not as a
  // C string.
  ASSERT_TRUE(WriteXdgFile(path, std::string("first\0long", 10)));
  EXPECT_EQ(ReadXdgFile(path), std::string("first\0long", 10));
  // A one-byte write after a ten-byte one must leave no tail of the old contents.
  ASSERT_TRUE(WriteXdgFile(path, "2"));
  EXPECT_EQ(ReadXdgFile(path), "2");
  // A file where a folder must go, and a path without one.
  EXPECT_FALSE(WriteXdgFile(path + "/d.txt", "x"));
  EXPECT_FALSE(WriteXdgFile("nofolder.txt", "x"));
  // A refused write leaves nothing behind in the working folder.
  EXPECT_FALSE(std::filesystem::exists("nofolder.txt"));
  std::filesystem::remove_all(dir);
}

}  // namespace
