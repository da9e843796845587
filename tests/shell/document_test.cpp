// The document on the figure fake: title, reset, the text windows, the
// application menu commands and their reactions, the timer's redraw, the
// listener registry and the number format saved at closing.
#include "shell/document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/utf8text.h"
#include "tests/runtime/demoimage.h"
#include "tests/runtime/imagefixture.h"
#include "tests/shell/containerbytes.h"
#include "tests/shell/documentfixture.h"
#include "tests/shell/fakeviewwindow.h"

namespace {

using Entry = FakeFigureRuntime::Entry;

// The number of 16-bit characters of a UTF-8 text.
size_t Utf16Length(const std::string& s) { return ConvertUtf8ToWide(s).size(); }

TEST_F(DocumentTest, TheTitleIsCutTo119CharactersInCaptionsAndMenuTexts) {
  struct Case {
    const char* what;
    std::string title;
    size_t characters;
  };
  std::string pairAtTheCut(118, 'x');
  pairAtTheCut += "\xF0\x9F\x98\x80 tail";  // U+1F600 would take the 119th and 120th
  const Case kCases[] = {
      {"200 ASCII characters", std::string(200, 'a'), 119},
      {"200 two-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
         return s;
       }(),
       119},
      {"a pair is not split", pairAtTheCut, 118},
      {"a short title", "Bode", 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rt_.title = c.title;
    rt_.versionText = "version";
    rt_.helpText = "help";
    windows_.windowLog.clear();
    Start();
    doc_->RefreshTitle();
    EXPECT_EQ(Utf16Length(doc_->title()), c.characters);
    EXPECT_EQ(c.title.rfind(doc_->title(), 0), 0u) << "the title is a prefix of the application's";
    EXPECT_EQ(*Query(cmd::kApplicationAbout).text, "About " + doc_->title());
    EXPECT_EQ(*Query(cmd::kApplicationHelp).text, doc_->title() + " Help");
    doc_->ShowAboutWindow();
    ASSERT_GE(windows_.windowLog.size(), 2u);
    EXPECT_EQ(windows_.windowLog[1], "About KV File: caption About " + doc_->title());
  }
}

TEST_F(DocumentTest, AboutAndHelpWindowsShowTheApplicationTexts) {
  rt_.title = "Filter";
  rt_.versionText = "=Filter=\nversion 2";
  Start();
  // Until a menu command refreshes the title, the fallbacks show.
  EXPECT_EQ(*Query(cmd::kApplicationAbout).text, "About KV File");
  EXPECT_EQ(*Query(cmd::kApplicationHelp).text, "KV File Help");
  EXPECT_TRUE(Query(cmd::kApplicationAbout).enabled);
  EXPECT_FALSE(Query(cmd::kApplicationHelp).enabled) << "no help text";

  EXPECT_TRUE(Dispatch(cmd::kApplicationAbout));
  EXPECT_TRUE(Dispatch(cmd::kApplicationAbout));
  doc_->ShowHelpWindow();
  const std::vector<std::string> want = {
      "create About KV File",
      "About KV File: caption About KV File",
      "About KV File: text =Filter=\nversion 2",
      "About KV File: front",
      "About KV File: front",
      "create KV File Help",
      "KV File Help: caption KV File Help",
      "KV File Help: hide",
  };
  EXPECT_EQ(windows_.windowLog, want);

  doc_->RefreshTitle();
  EXPECT_EQ(*Query(cmd::kApplicationAbout).text, "About Filter");
  EXPECT_EQ(*Query(cmd::kApplicationHelp).text, "Filter Help");
}

// The program's About window reads the texts anew each time, not the title
// the captions last refreshed: a change of language shows at once.
TEST_F(DocumentTest, TheAboutWindowTextsAreTheCurrentTitleAndThePlainVersionText) {
  struct Case {
    const char* what;
    bool runtime;
    std::string title;
    std::optional<std::string> plain;
    std::string heading, block;
  };
  const Case kCases[] = {
      {"title and version", true, "Filtre", "Filtre\nversion 2", "Filtre", "Filtre\nversion 2"},
      {"another language", true, "Filter", "Filter\nversion 2", "Filter", "Filter\nversion 2"},
      {"no version text", true, "Filter", std::nullopt, "Filter", ""},
      {"no title, indented lines", true, "", "  v1\r\n\t- built today \n  \n", "", "v1\n- built today"},
      {"no runtime", false, "Filter", "v1", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rt_.title = c.title;
    rt_.versionText = "=" + c.title + "=";
    rt_.plainVersionText = c.plain;
    Start(c.runtime);
    const AboutTexts texts = doc_->AboutWindowTexts();
    EXPECT_EQ(texts.heading, c.heading);
    EXPECT_EQ(texts.block, c.block);
    EXPECT_EQ(texts.footer, "") << "the footer is the program's, not the document's";
    EXPECT_EQ(doc_->title(), "") << "the captions' title is left for RefreshTitle";
  }
}

TEST_F(DocumentTest, ResetDataReportsFailuresWithTheRuntimeTextOrTheFallback) {
  struct Case {
    const char* what;
    bool runtime;
    StatusCode status;
    std::string errorText;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    int views;
    bool modified;
  };
  const Case kCases[] = {
      {"success", true, 0, "", {"ResetInstance 0", "UpdateInstanceDisplay 0"}, {}, 1, false},
      {"an error with a text",
       true,
       kNonexistentInstance,
       "Nonexistent instance (line 3)",
       {"ResetInstance 0"},
       {"Nonexistent instance (line 3)"},
       0,
       true},
      {"an error without a text", true, kNonexistentInstance, "", {"ResetInstance 0"}, {"Reset error"}, 0, true},
      {"no runtime", false, 0, "", {}, {"Reset error"}, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rt_ = FakeFigureRuntime();
    rt_.resetStatus = c.status;
    if (!c.errorText.empty()) rt_.errorTexts[c.status] = c.errorText;
    windows_ = FakeWindows();
    Start(c.runtime);
    doc_->SetModifiedFlag(true);
    doc_->OnResetData();
    EXPECT_EQ(rt_.calls, c.calls);
    EXPECT_EQ(windows_.messages, c.messages);
    EXPECT_EQ(windows_.viewUpdates, c.views);
    EXPECT_EQ(doc_->IsModified(), c.modified);
  }
  EXPECT_FALSE(Query(cmd::kResetData).enabled) << "without a runtime";
}

TEST_F(DocumentTest, ApplicationMenuCommandsReactToTheirStatus) {
  struct Case {
    const char* what;
    StatusCode status;
    std::string errorText;
    std::vector<std::string> messages;
    int views;
    bool modified;
  };
  const Case kCases[] = {
      {"changed", kRepaintNeeded, "", {}, 1, true},
      {"nothing happened", 0, "", {}, 0, false},
      // A failed command repaints: the handler may have stored values that
      // the figure's failed rebuild drew in part.
      {"an error with a text", kUndefFun, "Undefined function", {"Undefined function"}, 1, false},
      {"an error the runtime has no text for", 10300, "", {"Menu error"}, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rt_ = FakeFigureRuntime();
    rt_.menuEntries = {{'m', "&Tools", false, true}, {'m', "&Run"}};
    rt_.menuItemStatus = c.status;
    if (!c.errorText.empty()) rt_.errorTexts[c.status] = c.errorText;
    windows_ = FakeWindows();
    Start();
    ASSERT_TRUE(doc_->BuildApplicationMenus(true));
    EXPECT_TRUE(Dispatch(11200));
    EXPECT_EQ(rt_.calls.back(), "RunMenuItemHandler 1");
    EXPECT_EQ(windows_.messages, c.messages);
    EXPECT_EQ(windows_.viewUpdates, c.views);
    // A drag's coordinates in the status bar would tell of a place the
    // command may have changed.
    EXPECT_EQ(windows_.statusClears, c.modified ? 1 : 0);
    EXPECT_EQ(doc_->IsModified(), c.modified);
  }
}

TEST_F(DocumentTest, ALanguageChangeRebuildsMenusTitleAndTextsWithoutDuplicates) {
  rt_.title = "Filtre";
  rt_.versionText = "version";
  rt_.helpText = "aide";
  rt_.menuEntries = {{'m', "&Outils", false, true}, {'m', "&Lancer"}, {'i', "Texte"}, {'e', "Tableau"}, {'f', "Bode"}};
  rt_.languages = {"English",
                   "Fran\xC3\xA7"
                   "ais"};
  Start();
  ASSERT_TRUE(doc_->BuildApplicationMenus(true));
  const std::string before = DescribeMenu(windows_.bar);
  doc_->ShowAboutWindow();
  windows_.windowLog.clear();

  const CmdUI language = Query(11401);
  EXPECT_TRUE(language.enabled);
  EXPECT_TRUE(Dispatch(11401));
  EXPECT_EQ(DescribeMenu(windows_.bar), before) << "the same menus once, not twice";
  EXPECT_EQ(windows_.title, "Filtre");
  EXPECT_TRUE(doc_->IsModified());
  EXPECT_EQ(windows_.viewUpdates, 1);
  const std::vector<std::string> want = {"About KV File: caption About Filtre", "About KV File: text version"};
  EXPECT_EQ(windows_.windowLog, want) << "the open About window follows; the Help window was never made";
  EXPECT_EQ(*Query(cmd::kApplicationHelp).text, "Filtre Help");

  // Rebuilding removes the old entries before adding the new ones.
  rt_.menuEntries = {{'m', "&Tools", false, true}, {'m', "&Run"}, {'f', "Bode"}};
  rt_.languages = {};
  ASSERT_TRUE(doc_->BuildApplicationMenus(false));
  EXPECT_NE(windows_.bar.FindByText("&Tools"), -1);
  EXPECT_EQ(windows_.bar.FindByText("&Outils"), -1);
  const MenuModel* edit = windows_.Popup("&Edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->FindByText("Language"), -1);
  EXPECT_EQ(edit->FindByText("Paste As"), -1);
  EXPECT_EQ(edit->FindByText("Copy As"), -1);
  EXPECT_EQ(windows_.bar.FindByText("&Plots"), windows_.bar.FindByText("&Tools") + 1);
}

TEST_F(DocumentTest, WithoutAFrameNoMenusAreBuilt) {
  windows_.hasFrame = false;
  rt_.menuEntries = {{'m', "&Run"}};
  Start();
  EXPECT_FALSE(doc_->BuildApplicationMenus(true));
  EXPECT_FALSE(doc_->RemoveApplicationMenus());
}

TEST_F(DocumentTest, TheTimerRedrawsOnlyWhenAnotherInstanceWroteTheVariables) {
  struct Case {
    bool needsRedraw;
    StatusCode update;
    std::vector<std::string> calls;
    int views;
  };
  const Case kCases[] = {
      {false, kRepaintNeeded, {}, 0},
      {true, kRepaintNeeded, {"UpdateInstanceDisplay 0"}, 1},
      {true, 0, {"UpdateInstanceDisplay 0"}, 1},
      // A failed rebuild still repaints what it drew, which marks the
      // instance drawn: the next tick does not run the handlers again.
      {true, kPlotOverflow, {"UpdateInstanceDisplay 0"}, 1},
  };
  for (const Case& c : kCases) {
    rt_ = FakeFigureRuntime();
    rt_.needsRedraw = c.needsRedraw;
    rt_.updateStatus = c.update;
    windows_ = FakeWindows();
    Start();
    doc_->UpdateIfNeeded();
    EXPECT_EQ(rt_.calls, c.calls) << c.needsRedraw << " " << c.update;
    EXPECT_EQ(windows_.viewUpdates, c.views) << c.needsRedraw << " " << c.update;
  }
}

TEST_F(DocumentTest, TheDocumentSubscribesOnceAndLeavesTheRegistryWhenClosed) {
  Start();
  const auto records = [this] {
    int n = 0;
    for (const ListenerRecord& r : DocumentListenerRegistry())
      if (r.listener == doc_.get() && r.topic == "title") ++n;
    return n;
  };
  EXPECT_TRUE(doc_->OnNewDocument());
  EXPECT_TRUE(doc_->OnNewDocument());
  EXPECT_EQ(records(), 1);
  const KVDoc* old = doc_.get();
  doc_.reset();
  for (const ListenerRecord& r : DocumentListenerRegistry()) EXPECT_NE(r.listener, old);
}

// The settings land in a fresh config folder.
class DocumentClosing : public DocumentTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("document_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(DocumentClosing, ClosingWritesTheFourNumberFormatValues) {
  struct Case {
    const char* what;
    bool runtime;
    std::string type;
    int64_t digits;
    std::string imag;
    int64_t loose;
  };
  const Case kCases[] = {
      {"the engine's format", true, "e", 10, "j", 1},
      {"no runtime", false, "g", 4, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rt_ = FakeFigureRuntime();
    rt_.formatLetter = 'e';
    rt_.digits = 10;
    rt_.imagUnit = 'j';
    rt_.loose = true;
    {
      SettingsStore settings("document");
      settings.SetString("FormatImagSymbol", "stale");
      boot_.createStatus = c.runtime ? 0 : 600;
      HostObject host(boot_, 1 << 16, 1 << 20, 0, 2);
      KVDoc doc(host, rt_, windows_, &settings, &clipboard_);
    }
    SettingsStore saved("document");
    EXPECT_EQ(saved.GetString("FormatType", "?"), c.type);
    EXPECT_EQ(saved.GetInteger("FormatNDigits", -1), c.digits);
    EXPECT_EQ(saved.GetString("FormatImagSymbol", "?"), c.imag);
    EXPECT_EQ(saved.GetInteger("FormatLoose", -1), c.loose);
    EXPECT_EQ(rt_.calls, std::vector<std::string>{}) << "instance 0 is not deleted";
  }
}

// Bytes in a new file under /tmp: its path, or "" when it cannot be written.
std::string WriteTemporaryFile(const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/rvo-document-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!written) std::remove(path);
  return written ? path : "";
}

// The document over the linked runtime, loading an application attached to
// a file as the desktop program loads its own.
TEST(DocumentOnTheRuntime, LoadsTheAttachedApplicationAndRunsItsCommands) {
  GrowingRuntime source(1 << 20);
  BuildDemoApplication(source.block);
  const std::string version = "== Curve and point ==\n**Version** 2.5\n\nBy //the authors//";
  ASSERT_EQ(SetInstanceText(source.block, 0, 'v', version.data(), static_cast<int32_t>(version.size())), kOk);
  const std::vector<uint8_t> bytes =
      BuildContainer("EXE", "Application: demo", WriteApplicationImageChunks(source.block));
  const std::string path = WriteTemporaryFile(bytes);
  ASSERT_FALSE(path.empty());

  LinkedRuntime runtime;
  LinkedFigureRuntime figures;
  HostObject host(runtime, 4 << 20, 64 << 20, 0, 2);
  FakeWindows windows;
  KVDoc doc(host, figures, windows, nullptr, nullptr);
  CommandRouter router;
  doc.RegisterCommands(router);
  ASSERT_TRUE(doc.LoadEmbeddedApplication(path));
  std::remove(path.c_str());
  EXPECT_EQ(windows.title, "Curve and point");
  EXPECT_EQ(windows.viewUpdates, 1);
  const MenuModel* plots = windows.Popup("&Plots");
  ASSERT_NE(plots, nullptr);
  EXPECT_EQ(DescribeMenu(*plots), "&Remove - Curve");
  EXPECT_EQ(plots->FindCommand(12002)->text, "Curve");

  // The program's About window gets the version text as the runtime writes
  // it in plain text, without its markup.
  const AboutTexts texts = doc.AboutWindowTexts();
  EXPECT_EQ(texts.heading, "Curve and point");
  EXPECT_EQ(SplitAboutBlock(texts.block),
            (std::vector<std::string>{"Curve and point", "Version 2.5", "By the authors"}))
      << texts.block;
  // The image's mouse mode and its 1 x 2 grid carry the radio marks.
  EXPECT_EQ(router.Query(cmd::kManipulate + 2).check, 1);
  EXPECT_EQ(router.Query(cmd::kLayout1x1 + 1).check, 1);
  // The image names handler functions it does not define: the reset fails
  // with the runtime's own text.
  doc.OnResetData();
  ASSERT_EQ(windows.messages.size(), 1u);
  EXPECT_NE(windows.messages[0], "Reset error");
  EXPECT_NE(windows.messages[0], "");
  // Two subplots and none selected: the selected-subplot items stay off.
  EXPECT_FALSE(router.Query(cmd::kLogX).enabled);
  EXPECT_FALSE(router.Query(cmd::kOptionFrame).enabled);
  EXPECT_FALSE(router.Query(cmd::kLockedScale).enabled);
}

// The figure commands on the linked runtime, over the demonstration
// application whose handlers are defined, so that its subplot has content.
TEST(DocumentOnTheRuntime, FigureCommandsReachTheRuntime) {
  DemoLayout demo;
  const std::vector<uint8_t> bytes = BuildContainer("EXE", "Application: demo", DemoImage(&demo));
  const std::string path = WriteTemporaryFile(bytes);
  ASSERT_FALSE(path.empty());
  LinkedRuntime runtime;
  LinkedFigureRuntime figures;
  HostObject host(runtime, 4 << 20, 64 << 20, 0, 2);
  // The handlers' operators, as the desktop program installs them.
  ASSERT_EQ(InstallCoreLibrary(RuntimeEngine(host.runtime()), GetCoreLibraryTable()), kOk);
  FakeWindows windows;
  KVDoc doc(host, figures, windows, nullptr, nullptr);
  CommandRouter router;
  doc.RegisterCommands(router);
  ASSERT_TRUE(doc.LoadEmbeddedApplication(path));
  std::remove(path.c_str());
  // The view's first paint sets the view area and draws through the device.
  FakeViewWindow window;
  LinkedViewRuntime viewRuntime;
  KVView view({&host, &viewRuntime, &window, [&doc] { return doc.instanceId(); }, nullptr, nullptr});
  view.Repaint();
  // Two subplots and none selected: the selected-subplot items stay off.
  EXPECT_FALSE(router.Query(cmd::kLogX).enabled);
  EXPECT_FALSE(router.Query(cmd::kOptionFrame).enabled);

  // The mouse mode goes to the runtime and comes back as the radio mark.
  ASSERT_TRUE(router.Dispatch(cmd::kManipulate));
  EXPECT_EQ(router.Query(cmd::kManipulate).check, 1);
  EXPECT_EQ(router.Query(cmd::kManipulate + 2).check, 0);
  EXPECT_EQ(GetMouseMode(host.runtime()), 1);
  // The application's instance has no idle handler.
  EXPECT_FALSE(router.Query(cmd::kIdleProcessing).enabled);

  // In a 1 x 1 layout the only subplot is the target of the commands: its
  // margin is offered and toggles; it is no 3-D plot.
  ASSERT_TRUE(router.Dispatch(cmd::kLayout1x1));
  const CmdUI margin = router.Query(cmd::kOptionMargin);
  ASSERT_TRUE(margin.enabled);
  ASSERT_TRUE(router.Dispatch(cmd::kOptionMargin));
  EXPECT_NE(router.Query(cmd::kOptionMargin).check, margin.check);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_FALSE(router.Query(cmd::kPerspective).enabled);
}

}  // namespace
