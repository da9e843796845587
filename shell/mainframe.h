// The main frame: the top-level window with the menu bar of resource 107,
// toolbar 102, the two-pane status bar and the view area. It drives the
// runtime's background work on a 10 ms timer, keeps its placement in the
// settings between runs, and serves "drawnow" and "quit".
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string_view>

#include "platform/breakkey.h"
#include "platform/settings.h"
#include "shell/commands.h"
#include "shell/gtk/gui.h"
#include "shell/hostnatives.h"
#include "shell/menumodel.h"
#include "shell/shellhost.h"

class MainFrame final : public StatusPanes, public NativeHost {
 public:
  struct Setup {
    ShellHostObject* host = nullptr;
    SettingsStore* settings = nullptr;
    CommandRouter* router = nullptr;
    std::string title;
    // The application's sweep over its documents, after each slice.
    std::function<void()> updateDocuments;
    std::function<void(cairo_t* cr, int width, int height)> drawView;
    // After the placement was saved on a close request.
    std::function<void()> onClosed;
    // Renders the view's figures before "drawnow" paints the window.
    std::function<void()> renderView;
  };

  explicit MainFrame(Setup setup);
  ~MainFrame() override;
  MainFrame(const MainFrame&) = delete;
  MainFrame& operator=(const MainFrame&) = delete;

  // Places the window (saved placement or default), shows it, starts the
  // timer and the break-key poll.
  void Open();
  // False when there is no sane saved placement; nothing is applied then.
  bool RestoreWindowPlacement();
  void SaveWindowPlacement();
  // Runs the runtime's pending work, then the documents' updates.
  void OnTimer();

  MenuModel& menu() { return menu_; }
  // Renders the menu bar again after menu() was changed.
  void MenuChanged() { window_->SetMenu(menu_); }
  gui::FrameWindow& window() { return *window_; }
  // The dialogs on this window: the host's text-input requests go to them
  // while the frame lives; "getfile" and "putfile" take them from here.
  DialogBackend* dialogs() { return dialogs_.get(); }

  void ShowStatusNow(int pane, std::string_view text) override;
  void DrawNow() override;
  void Quit() override;

 private:
  Setup setup_;
  MenuModel menu_;
  std::unique_ptr<gui::FrameWindow> window_;
  std::unique_ptr<gui::Timer> timer_;
  std::unique_ptr<DialogBackend> dialogs_;
  BreakKeyWatcher breakKeys_;
};
