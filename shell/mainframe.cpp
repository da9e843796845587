// The main frame's behaviour over the toolkit's frame window.
#include "shell/mainframe.h"

#include "shell/placement.h"
#include "shell/resources/resources.h"

namespace {
// The system's icon size, by which a window is kept on screen.
constexpr int kIconSize = 32;
}  // namespace

// Toolbar rows with id 0 become gaps that carry only the id, with no image, toggle or tooltip. A
// button's tooltip is the text after the first newline of its prompt string, the whole prompt when
// it has no newline, and empty when the id has no prompt.
MainFrame::MainFrame(Setup setup) : setup_(std::move(setup)), menu_(LoadMenuResource(kMainMenuResource)) {
  gui::FrameSetup frame;
  frame.title = setup_.title;
  frame.router = setup_.router;
  for (const ToolbarButton& b : ToolbarResource()) {
    gui::ToolButtonSpec spec;
    spec.id = b.id;
    if (b.id != 0) {
      spec.png = EmbeddedImage(b.image);
      spec.toggle = b.toggle;
      spec.tooltip = std::string(TooltipOf(LoadPromptString(b.id)));
    }
    frame.tools.push_back(std::move(spec));
  }
  for (const Accelerator& a : AcceleratorTable()) frame.accelerators.push_back({a.keys, a.id});
  frame.iconPng = EmbeddedImage("app");
  frame.drawView = setup_.drawView;
  // The placement is saved before onClosed runs, while the window can still report its geometry.
  // The lambda captures this, so it relies on the frame outliving window_, which the frame owns.
  frame.onClose = [this] {
    SaveWindowPlacement();
    if (setup_.onClosed) setup_.onClosed();
  };
  window_ = std::make_unique<gui::FrameWindow>(std::move(frame));
  window_->SetMenu(menu_);
  // The host keeps plain pointers to this frame and to dialogs_; the destructor sets both back to
  // null.
  if (setup_.host != nullptr) setup_.host->SetStatusBar(this);
  dialogs_ = gui::MakeToolkitDialogs();
  if (setup_.host != nullptr) setup_.host->SetDialogs(dialogs_.get());
}

// The break-key poll and the timer are stopped first, and only then are the host's pointers to
// this frame and its dialogs cleared.
MainFrame::~MainFrame() {
  breakKeys_.Stop();
  timer_.reset();
  if (setup_.host != nullptr) setup_.host->SetStatusBar(nullptr);
  if (setup_.host != nullptr) setup_.host->SetDialogs(nullptr);
}

// The window is placed before it is shown, so it first appears where it was left. The timer calls
// OnTimer every 10 ms from then on.
void MainFrame::Open() {
  if (!RestoreWindowPlacement()) window_->PlaceDefault();
  window_->Show();
  timer_ = std::make_unique<gui::Timer>(10, [this] { OnTimer(); });
  breakKeys_.Start();
}

bool MainFrame::RestoreWindowPlacement() {
  if (setup_.settings == nullptr) return false;
  gui::Rect area = gui::PrimaryWorkArea();
  WindowPlacement current;
  // The show command is 3 for maximised and 1 otherwise; it is only the default used when the
  // store has no "WindowShowCmd".
  current.showCmd = window_->IsMaximized() ? 3 : 1;
  std::optional<WindowPlacement> saved =
      ReadWindowPlacement(*setup_.settings, current, area.right, area.bottom, kIconSize, kIconSize);
  if (!saved) return false;
  const PlacementRect& r = saved->normal;
  // Only the normal rectangle and the maximised state are applied. A saved show command of 2
  // (minimised) reopens as a normal window.
  window_->Place(gui::Rect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                           static_cast<int>(r.bottom)},
                 saved->showCmd == 3);
  return true;
}

void MainFrame::SaveWindowPlacement() {
  if (setup_.settings == nullptr) return;
  WindowPlacement p;
  // The normal rectangle is stored even when the window is maximised or minimised, so a later
  // restore gets the unmaximised size back.
  p.showCmd = window_->IsMaximized() ? 3 : window_->IsMinimized() ? 2 : 1;
  gui::Rect r = window_->NormalRect();
  p.normal = PlacementRect{r.left, r.top, r.right, r.bottom};
  WriteWindowPlacement(*setup_.settings, p);
}

// A slice runs only when the host exists and has a runtime, and its result is ignored.
// updateDocuments runs on every tick either way.
void MainFrame::OnTimer() {
  ShellHostObject* host = setup_.host;
  if (host != nullptr && host->runtime() != nullptr)
    (void)host->runtimeInterface().RunInterpreterSlice(host->runtime());
  if (setup_.updateDocuments) setup_.updateDocuments();
}

// The status bar is painted at once rather than waiting for the main loop to repaint it.
void MainFrame::ShowStatusNow(int pane, std::string_view text) {
  window_->SetStatusText(pane, text);
  window_->PaintStatusNow();
}

// The figures are rendered first so that the paint shows their current state.
void MainFrame::DrawNow() {
  if (setup_.renderView) setup_.renderView();
  window_->PaintWindowNow();
}

// As a close request from the user, after the running code hands back.
void MainFrame::Quit() { window_->CloseLater(); }
