// The rules around the shell's dialogs on a scripted backend: the file-type
// filter, the text-input answer buffer, and what "getfile" and "putfile"
// hand the dialogs and give back to the language.
#include "shell/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "shell/hostnatives.h"
#include "shell/shellhost.h"
#include "tests/shell/dialogengine.h"
#include "tests/shell/fakeruntime.h"

namespace {

// Answers from a script, in order, and keeps what each dialog was shown.
class ScriptedDialogs final : public DialogBackend {
 public:
  std::deque<std::optional<std::string>> answers;  // AskText; nothing: Cancel
  std::deque<bool> oks;                            // ShowMessage
  std::deque<std::string> paths;                   // the file choosers; "": Cancel

  std::vector<std::string> shown;  // "kind|caption|text|extra" per dialog
  std::optional<FileFilter> filter;

  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& answer) override {
    shown.push_back("ask|" + caption + "|" + prompt + "|" + answer);
    return Next(answers);
  }
  bool ShowMessage(const std::string& caption, const std::string& text, bool withCancel) override {
    shown.push_back(std::string(withCancel ? "okcancel|" : "ok|") + caption + "|" + text);
    return Next(oks);
  }
  std::string ChooseFileToOpen(const std::string& title, const FileFilter* f) override {
    shown.push_back("open|" + title);
    filter = f != nullptr ? std::optional<FileFilter>(*f) : std::nullopt;
    return Next(paths);
  }
  std::string ChooseFileToSave(const std::string& title, const std::string& name) override {
    shown.push_back("save|" + title + "|" + name);
    return Next(paths);
  }

 private:
  template <typename T>
  static T Next(std::deque<T>& q) {
    if (q.empty()) {
      ADD_FAILURE() << "a dialog nobody scripted";
      return T{};
    }
    T v = q.front();
    q.pop_front();
    return v;
  }
};

std::string Joined(const std::vector<std::string>& patterns) {
  std::string out;
  for (const std::string& p : patterns) out += (out.empty() ? "" : ";") + p;
  return out;
}

TEST(FileFilter, CollectsTheFirstExtensionOfEachKnownType) {
  struct Case {
    const char* types;
    const char* description;  // null: no filter
    const char* patterns;
  };
  const Case kCases[] = {
      {"image/gif\nfoo/bar\ntext/html", "gif/html", "*.gif;*.html"},
      {"text/plain\x01image/jpeg", "txt/jpeg", "*.txt;*.jpeg"},  // any byte below 32 separates
      {"application/postscript\r\n\r\nimage/tiff", "ps/tiff", "*.ps;*.tiff"},
      {"text/plain\ttext/plain", "txt/txt", "*.txt;*.txt"},  // duplicates stay
      {"text/plain ", nullptr, nullptr},                     // the blank is part of the type
      {"Text/Plain", nullptr, nullptr},
      {"foo/bar", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    const std::optional<FileFilter> f = BuildFileFilter(c.types);
    if (c.description == nullptr) {
      EXPECT_FALSE(f.has_value()) << c.types;
      continue;
    }
    ASSERT_TRUE(f.has_value()) << c.types;
    EXPECT_EQ(f->description, c.description) << c.types;
    EXPECT_EQ(Joined(f->patterns), c.patterns) << c.types;
  }
}

TEST(FileFilter, StopsOnceTheDescriptionReachesAHundredCharacters) {
  std::string types;
  for (int k = 0; k < 40; ++k) types += "text/plain\n";
  // 25 "txt" with their slashes make 99 characters, so a 26th still goes in
  // whole and the rest are left out.
  const std::optional<FileFilter> f = BuildFileFilter(types);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->description.size(), 103u);
  EXPECT_EQ(f->patterns.size(), 26u);
}

TEST(FileFilter, MatchesNamesCaseAndAll) {
  const FileFilter f = *BuildFileFilter("image/gif\ntext/html");
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case kCases[] = {{"a.gif", true},      {"page.html", true}, {"a.GIF", false},
                         {"a.gif.bak", false}, {"gif", false},      {"\xC3\xA9t\xC3\xA9.gif", true}};
  for (const Case& c : kCases) EXPECT_EQ(FileFilterAccepts(f, c.name), c.accepted) << c.name;
}

// An answer buffer holding "old", then '#' to its end.
struct AnswerBuffer {
  char bytes[24];
  int32_t length = 3;
  AnswerBuffer() {
    std::memset(bytes, '#', sizeof bytes);
    std::memcpy(bytes, "old", 3);
  }
  std::string text() const { return std::string(bytes, static_cast<size_t>(length)); }
};

TEST(AskUserWithDialog, ConfirmedAnswersAreWholeUtf8CharactersWithinTheCapacity) {
  struct Case {
    const char* reply;
    int32_t capacity;
    const char* stored;
  };
  const Case kCases[] = {
      {"abcdefghij", 4, "abcd"},
      {"\xE2\x82\xAC", 4, "\xE2\x82\xAC"},           // the euro sign stays E2 82 AC
      {"a\xE2\x82\xAC", 3, "a"},                     // the euro sign would be cut
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},  // beyond U+FFFF, 4 bytes
      {"\xF0\x9F\x98\x80", 3, ""},
      {"one\ntwo", 16, "one\ntwo"},  // lines end in LF
      {"", 16, ""},
      {"abc", 0, ""},
  };
  // Capacities stay within 16, so 8 guard bytes follow.
  for (const Case& c : kCases) {
    ScriptedDialogs dialogs;
    dialogs.answers = {std::string(c.reply)};
    AnswerBuffer buf;
    EXPECT_TRUE(AskUserWithDialog(dialogs, "Name", 4, "Your name?", 10, buf.bytes, c.capacity, &buf.length, 0))
        << c.reply;
    EXPECT_EQ(buf.text(), c.stored) << c.reply;
    // Nothing past the capacity is written.
    EXPECT_EQ(std::string(buf.bytes + std::max(c.capacity, 3), 8), std::string(8, '#')) << c.reply;
  }
}

TEST(AskUserWithDialog, ShowsCaptionPromptAndInitialAnswerAsUtf8) {
  ScriptedDialogs dialogs;
  dialogs.answers = {std::string("ok")};
  char bytes[16] = "caf\xC3\xA9 au lait";
  int32_t length = 5;  // the initial answer is "café"
  EXPECT_TRUE(AskUserWithDialog(dialogs, "\xE2\x82\xAC rate", 8, "Amount?xyz", 7, bytes, 16, &length, 0));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0], "ask|\xE2\x82\xAC rate|Amount?|caf\xC3\xA9");
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(length)), "ok");

  // An initial length beyond the capacity reads no further than the buffer;
  // null texts and an empty caption are empty.
  dialogs.shown.clear();
  dialogs.answers = {std::string("x")};
  char four[4] = {'a', 'b', 'c', 'd'};
  length = 99;
  EXPECT_TRUE(AskUserWithDialog(dialogs, "Ignored", 0, nullptr, 5, four, 4, &length, 0));
  EXPECT_EQ(dialogs.shown[0], "ask|||abcd");
}

TEST(AskUserWithDialog, CancelLeavesBufferAndLength) {
  ScriptedDialogs dialogs;
  dialogs.answers = {std::nullopt};
  AnswerBuffer buf;
  EXPECT_FALSE(AskUserWithDialog(dialogs, "Name", 4, "Your name?", 10, buf.bytes, 16, &buf.length, 1));
  EXPECT_EQ(buf.text(), "old");
  EXPECT_EQ(std::string(buf.bytes + 3, 8), std::string(8, '#'));
}

TEST(AskUserWithDialog, WithoutABufferAsksAMessage) {
  struct Case {
    int32_t confirm;
    bool ok;  // what the user pressed
    bool result;
  };
  const Case kCases[] = {{1, true, true}, {1, false, false}, {0, true, false}, {0, false, false}};
  for (const Case& c : kCases) {
    ScriptedDialogs dialogs;
    dialogs.oks = {c.ok};
    EXPECT_EQ(AskUserWithDialog(dialogs, "Quit", 4, "Stop the \xE2\x82\xAC run?", 17, nullptr, 0, nullptr, c.confirm),
              c.result)
        << c.confirm << c.ok;
    EXPECT_EQ(dialogs.shown.at(0), std::string(c.confirm ? "okcancel" : "ok") + "|Quit|Stop the \xE2\x82\xAC run?");
  }
  // An empty caption gives an empty title; a prompt ends at its NUL.
  ScriptedDialogs dialogs;
  dialogs.oks = {true};
  EXPECT_FALSE(AskUserWithDialog(dialogs, "Quit", 0, "Done.", -1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(dialogs.shown.at(0), "ok||Done.");
}

TEST(AskUserWithDialog, TheShellHostForwardsTheRuntimesRequest) {
  FakeRuntime runtime;
  ShellHostObject host(runtime, 1 << 16, 1 << 20, 0, 2);
  char edit[8] = {};
  int32_t length = 0;
  EXPECT_EQ(runtime.dialog("t", 1, "p", 1, edit, 8, &length, 0, runtime.dialogData), 0) << "no dialogs yet";
  ScriptedDialogs dialogs;
  dialogs.answers = {
      std::string("\xE2\x82\xAC"
                  "5")};
  host.SetDialogs(&dialogs);
  EXPECT_EQ(runtime.dialog("Price", 5, "How much?", 9, edit, 8, &length, 0, runtime.dialogData), 1);
  EXPECT_EQ(std::string(edit, static_cast<size_t>(length)),
            "\xE2\x82\xAC"
            "5");
  EXPECT_EQ(dialogs.shown.at(0), "ask|Price|How much?|");
}

// The 16-bit codes of a text as sprintf('%d ', double(p)) prints them.
std::string CodesOf(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += std::to_string(int{c}) + " ";
  return out + "\n";
}

TEST(FileDialogNatives, PathsComeBackWholeAndCancelGivesEmpty) {
  ScriptedDialogs dialogs;
  DialogEngine engine(&dialogs);
  // A folder outside ASCII and a name beyond U+FFFF.
  const std::string path = "/tmp/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.gif";
  dialogs.paths = {path, "", path};
  ASSERT_EQ(engine.Run("p = getfile(['Pick ' char([233 55357 56832])], ['image/gif' char(10) 'foo/bar' char(10) "
                       "'text/html']); disp(sprintf('%d ', double(p)))"),
            kOk)
      << engine.out;
  EXPECT_EQ(dialogs.shown.at(0), "open|Pick \xC3\xA9\xF0\x9F\x98\x80");
  ASSERT_TRUE(dialogs.filter.has_value());
  EXPECT_EQ(dialogs.filter->description, "gif/html");
  EXPECT_EQ(engine.out, CodesOf(u"/tmp/\u00e9t\u00e9/\U0001F600.gif"));

  ASSERT_EQ(engine.Run("disp(sprintf('%d:%d', size(getfile())))"), kOk) << engine.out;
  EXPECT_EQ(dialogs.shown.at(1), "open|");
  EXPECT_FALSE(dialogs.filter.has_value());
  EXPECT_EQ(engine.out, "0:0\n");

  ASSERT_EQ(
      engine.Run("p = putfile('Save as', ['na' char(239) 've' char([55357 56832])]); disp(sprintf('%d ', double(p)))"),
      kOk)
      << engine.out;
  EXPECT_EQ(dialogs.shown.at(2), "save|Save as|na\xC3\xAFve\xF0\x9F\x98\x80");
  EXPECT_EQ(engine.out, CodesOf(u"/tmp/\u00e9t\u00e9/\U0001F600.gif"));
}

TEST(FileDialogNatives, BadInputsAndMissingDialogsAreErrors) {
  ScriptedDialogs dialogs;
  DialogEngine engine(&dialogs);
  EXPECT_EQ(engine.Run("getfile(3)"), kWrongType);
  EXPECT_EQ(engine.Run("putfile('Save', {1})"), kWrongType);
  EXPECT_TRUE(dialogs.shown.empty()) << "no dialog for bad inputs";

  DialogEngine without(nullptr);
  EXPECT_EQ(without.Run("getfile()"), kNotSupported);
  EXPECT_EQ(without.Run("putfile('Save')"), kNotSupported);
}

}  // namespace
