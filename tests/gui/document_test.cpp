// The document in the main frame on a real X server: a figure command's
// indeterminate mark in a menu opened by the mouse, the command run by a
// click on its entry, and Copy As text that another X client reads back.
#include "shell/document.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "shell/documentwindows.h"
#include "shell/mainframe.h"
#include "shell/resources/resources.h"
#include "tests/gui/guiharness.h"
#include "tests/gui/widgets.h"
#include "tests/shell/fakefigureruntime.h"
#include "tests/shell/fakeruntime.h"

namespace {

class DocumentGuiTest : public GuiTest {
 protected:
  void SetUp() override {
    host_ = std::make_unique<ShellHostObject>(boot_, 1 << 20, 1 << 21, 0, 2);
    clipboard_ = gui::MakeToolkitClipboard();
  }
  void TearDown() override {
    doc_.reset();
    windows_.reset();
    frame_.reset();
    Settle();
  }

  void Open() {
    MainFrame::Setup setup;
    setup.host = host_.get();
    setup.router = &router_;
    setup.title = "Document test";
    setup.drawView = [this](cairo_t* cr, int, int) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      ++paints_;
    };
    frame_ = std::make_unique<MainFrame>(std::move(setup));
    windows_ = std::make_unique<FrameDocumentWindows>(*frame_);
    doc_ = std::make_unique<KVDoc>(*host_, rt_, *windows_, nullptr, clipboard_.get());
    doc_->RegisterCommands(router_);
    frame_->Open();
    ASSERT_TRUE(WaitUntil([this] { return Viewable(frame_->window().XWindowId()) && paints_ > 0; },
                          "the frame on the screen, its view painted"));
  }

  FakeRuntime boot_;
  FakeFigureRuntime rt_;
  std::unique_ptr<ShellHostObject> host_;
  std::unique_ptr<ClipboardText> clipboard_;
  CommandRouter router_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<FrameDocumentWindows> windows_;
  std::unique_ptr<KVDoc> doc_;
  int paints_ = 0;
};

TEST_F(DocumentGuiTest, AMixedSelectionShowsTheIndeterminateMarkAndAClickRunsTheCommand) {
  rt_.selected = {FakeFigureRuntime::Subplot{1, 0, false, {}}, FakeFigureRuntime::Subplot{0, 0, false, {}}};
  Open();
  int x, y, w, h;
  Geometry(frame_->window().XWindowId(), &x, &y, &w, &h);
  // The menu bar's third title, "F&igure".
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(x + 105), std::to_string(y + 12), "click", "1"}), 0);
  ScreenBox logX, logY;
  ASSERT_TRUE(WaitForMenuItem("Log _X", ServerTime(), &logX));
  ASSERT_NE(FindShownMenuItem("Log _Y", &logY), nullptr);
  GtkWidget* item = FindShownMenuItem("Log _X", &logX);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(gtk_check_menu_item_get_inconsistent(GTK_CHECK_MENU_ITEM(item)));
  // The mark sits left of the label: Log X shows one, Log Y (clear) none.
  const int markWidth = 28;
  const auto mark = [&](const Screenshot& s, const ScreenBox& b) {
    return s.Count(b.x, b.y, b.x + markWidth, b.y + b.height, IsDark);
  };
  Screenshot open = ShootUntil("figure_menu", [&](const Screenshot& s) { return mark(s, logX) > mark(s, logY) + 3; });
  EXPECT_GT(mark(open, logX), mark(open, logY) + 3) << open.path;

  ASSERT_EQ(Xdotool({"mousemove", std::to_string(logX.x + logX.width / 2), std::to_string(logX.y + logX.height / 2),
                     "click", "1"}),
            0);
  ASSERT_TRUE(PumpUntil([&] { return !rt_.calls.empty(); }));
  EXPECT_EQ(rt_.calls, std::vector<std::string>{"SetSelectedScaleFlags 0x13 0x1"});
  EXPECT_TRUE(doc_->IsModified());
}

TEST_F(DocumentGuiTest, CopyAsLeavesItsTextOnTheClipboardForOtherClients) {
  rt_.menuEntries = {{'e', "Source"}};
  rt_.copyText = "a\nb \xC3\xA9";
  Open();
  ASSERT_TRUE(doc_->BuildApplicationMenus(true));
  ASSERT_NE(frame_->menu().FindCommand(11800), nullptr);
  ASSERT_TRUE(router_.Dispatch(11800));

  // The loop turns while the other client asks: this process owns the text.
  EXPECT_EQ(ReadClipboard(), "a\nb \xC3\xA9") << "LF text, as the application wrote it";
  // And the shell sees its own text for Paste As.
  EXPECT_EQ(clipboard_->CachedText(), "a\nb \xC3\xA9");
}

TEST_F(DocumentGuiTest, PasteAsHandsOverTheTextAnotherClientPutOnTheClipboard) {
  rt_.menuEntries = {{'i', "Plain"}};
  Open();
  ASSERT_TRUE(doc_->BuildApplicationMenus(true));
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    execl(RVO_CLIPBOARD_READER, RVO_CLIPBOARD_READER, "set", "x\ny", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The copy follows the owner's change without a nested loop.
  EXPECT_TRUE(PumpUntil([this] { return clipboard_->CachedText() == "x\ny"; }));
  rt_.calls.clear();
  EXPECT_TRUE(router_.Dispatch(11600));
  const std::vector<std::string> want = {"GetMenuItemState 0 0x399 x\\r\\ny", "RunPasteAsHandler 0 x\\r\\ny"};
  EXPECT_EQ(rt_.calls, want);
  kill(writer, SIGTERM);
  int status = 0;
  waitpid(writer, &status, 0);
}

}  // namespace
