// The document: the one application instance of the window, its title, the
// application's menus, the About and Help windows, the reset of the data,
// and the figure commands of the menus, toolbar and accelerators. It never
// reads or writes a file. The windows it acts on are behind DocumentWindows,
// so that it runs the same over the toolkit and in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"
#include "shell/aboutlayout.h"
#include "shell/appmenus.h"
#include "shell/commands.h"
#include "shell/figureruntime.h"
#include "shell/host.h"

// A read-only text window that renders marked-up text, kept on top.
class DocumentTextWindow {
 public:
  virtual ~DocumentTextWindow() = default;
  virtual void SetCaption(std::string_view caption) = 0;
  virtual void SetMarkedUpText(std::string_view text) = 0;
  virtual void BringToFront() = 0;
  virtual void Hide() = 0;
};

class DocumentWindows {
 public:
  virtual ~DocumentWindows() = default;
  // The views repaint.
  virtual void UpdateAllViews() = 0;
  // The status bar's text goes: it told of a gesture whose result a command
  // has just changed.
  virtual void ClearStatusText() {}
  // A message box with an OK button.
  virtual void ShowMessageBox(std::string_view text) = 0;
  // The figure could not be rebuilt: the text stays in the status bar until
  // it is current again, as the view shows its own paint's failures.
  virtual void ShowFigureFailure(std::string_view) {}
  // The frame's menu bar; null while there is no frame.
  virtual MenuModel* MenuBar() = 0;
  virtual void RedrawMenuBar() = 0;
  // The main window's title.
  virtual void SetTitle(std::string_view title) = 0;
  // A new text window titled windowTitle, owned by the frame when there is one.
  virtual std::unique_ptr<DocumentTextWindow> CreateTextWindow(std::string_view windowTitle) = 0;
};

class DocumentListener {
 public:
  virtual ~DocumentListener() = default;
  virtual void OnNotify(std::string_view topic, int32_t instance, const void* data) = 0;
};

// Who listens to which topic for which instance. Nothing announces on it
// yet; a document subscribes to its "title" once.
struct ListenerRecord {
  DocumentListener* listener;
  std::string topic;
  int32_t instance;
};
std::vector<ListenerRecord>& DocumentListenerRegistry();

class KVDoc final : public DocumentListener {
 public:
  // The application's title in captions and menu texts is cut to this many
  // 16-bit characters.
  static constexpr size_t kTitleCharacters = 119;

  KVDoc(HostObject& host, FigureRuntime& runtime, DocumentWindows& windows, SettingsStore* settings,
        ClipboardText* clipboard);
  // Deletes a non-zero instance and saves the number format.
  ~KVDoc() override;
  KVDoc(const KVDoc&) = delete;
  KVDoc& operator=(const KVDoc&) = delete;

  // Subscribes to the listener registry once; always true.
  bool OnNewDocument();
  // Restores the application attached to the file (the executable when the
  // path is empty), shows its title, builds its menus and updates the views.
  bool LoadEmbeddedApplication(const std::string& path);
  // Every tick of the frame's timer: redraws when another instance wrote
  // this instance's variables.
  void UpdateIfNeeded();
  // False without a frame to build into.
  bool BuildApplicationMenus(bool withLayout);
  bool RemoveApplicationMenus();
  void RefreshTitle();
  void OnNotify(std::string_view topic, int32_t instance, const void* data) override;
  void ShowAboutWindow();
  void ShowHelpWindow();
  // The application's part of the program's About window, read anew from
  // the runtime: its title as the heading and its version text as plain
  // lines in the block. Empty texts when there is no application or it has
  // none.
  AboutTexts AboutWindowTexts();
  void OnResetData();

  // The document's command and update handlers, registered before the
  // frame's so that they win where ids overlap.
  void RegisterCommands(CommandRouter& router);

  ApplicationMenus& menus() { return menus_; }
  int32_t instanceId() const { return instanceId_; }
  int serialNumber() const { return serialNumber_; }
  // The application's title as last refreshed, UTF-8.
  const std::string& title() const { return title_; }
  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified) { modified_ = modified; }

 private:
  RuntimeBlock* block() const { return host_.runtime(); }
  RuntimeBlock** address() { return host_.runtimeAddress(); }
  // The runtime's text for a status, or fallback when it has none.
  std::string ErrorText(StatusCode status, const char* fallback);
  std::string AboutCaption() const;
  std::string HelpCaption() const;
  // The instance's title cut to kTitleCharacters; empty when it has none.
  std::string FetchTitle();
  // A text window's marked-up text from the runtime; false when there is none.
  bool FetchText(bool help, std::string* text);
  void ShowTextWindow(bool help);
  void OnApplicationMenuCommand(int32_t id);
  void OnPlotChoice(int32_t id);
  void ChangedFigures();

  HostObject& host_;
  FigureRuntime& runtime_;
  DocumentWindows& windows_;
  SettingsStore* settings_;
  ApplicationMenus menus_;
  std::string title_;
  std::unique_ptr<DocumentTextWindow> aboutWindow_;
  std::unique_ptr<DocumentTextWindow> helpWindow_;
  bool registered_ = false;
  bool modified_ = false;
  int32_t instanceId_ = 0;
  int serialNumber_;
};
