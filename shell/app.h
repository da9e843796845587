// The application object: brings up the whole program in a fixed order (the
// file types, the preferences, the host with the runtime inside it, the
// runtime's settings and natives, the first document with its frame and
// view, then the attached application) and shuts it down.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/settings.h"
#include "runtime/runtimehost.h"
#include "shell/commands.h"
#include "shell/hostnatives.h"
#include "shell/runtimeapi.h"

class AppCommands;
class ClipboardText;
class DialogBackend;
class FrameDocumentWindows;
class KVDoc;
class KVView;
class LinkedFigureRuntime;
class LinkedViewRuntime;
class MainFrame;
class ShellHostObject;
class ViewWindow;

// The start-up seam: the runtime's settings that start-up hands over once
// the runtime exists (the other seams: shell/runtimeapi.h).
// LinkedStartupRuntime forwards them to runtime/; a test derives from it
// and overrides the calls it watches.
class StartupRuntime {
 public:
  virtual ~StartupRuntime() = default;
  virtual void SetRuntimeCharset(RuntimeBlock* block, char letter) = 0;
  virtual StatusCode SetNamedValue(RuntimeBlock* block, const char* name, int32_t value) = 0;
  virtual void SetBreakCheckCallback(RuntimeBlock* block, BreakPollCallback callback, void* userData) = 0;
  virtual void SetCompilerOptions(RuntimeBlock* block, int32_t options, uint8_t discardAssert) = 0;
  virtual void SetTimeSource(RuntimeBlock* block, RuntimeClock clock, void* states, int32_t stateSize) = 0;
  virtual void SetInteractiveHighlight(RuntimeBlock* block, uint8_t on) = 0;
  virtual void SetDisplayFormat(RuntimeBlock* block, char format, int32_t digits, char imagUnit, bool loose,
                                int32_t width, bool flag) = 0;
  // The core library's operators and functions, which every compiled
  // application calls by number.
  virtual StatusCode InstallCoreLibrary(RuntimeBlock* block) = 0;
};

class LinkedStartupRuntime : public StartupRuntime {
 public:
  void SetRuntimeCharset(RuntimeBlock* block, char letter) override;
  StatusCode SetNamedValue(RuntimeBlock* block, const char* name, int32_t value) override;
  void SetBreakCheckCallback(RuntimeBlock* block, BreakPollCallback callback, void* userData) override;
  void SetCompilerOptions(RuntimeBlock* block, int32_t options, uint8_t discardAssert) override;
  void SetTimeSource(RuntimeBlock* block, RuntimeClock clock, void* states, int32_t stateSize) override;
  void SetInteractiveHighlight(RuntimeBlock* block, uint8_t on) override;
  void SetDisplayFormat(RuntimeBlock* block, char format, int32_t digits, char imagUnit, bool loose, int32_t width,
                        bool flag) override;
  StatusCode InstallCoreLibrary(RuntimeBlock* block) override;
};

class KVApp final : public NativeHost {
 public:
  struct Setup {
    // The file whose attachment is loaded and beside which the help
    // document is looked for; the running executable when empty.
    std::string executable;
    // The linked runtime when null.
    RuntimeInterface* runtime = nullptr;
    StartupRuntime* startup = nullptr;
    // After each paint of the view: how tests and the start-up benchmark
    // learn that the first paint happened.
    std::function<void()> afterViewPaint;
  };

  KVApp();
  explicit KVApp(Setup setup);
  ~KVApp() override;
  KVApp(const KVApp&) = delete;
  KVApp& operator=(const KVApp&) = delete;

  // Needs the toolkit. False when the first document could not be made.
  bool InitInstance();
  // After the main window was closed and the loop has ended: the view, the
  // document (which saves the number format) and the frame go.
  void CloseDocument();
  // Closes the host files when start-up got past the first document.
  int ExitInstance();
  // Nothing is ever offered for saving.
  bool SaveAllModified() const { return true; }
  // The name joined to the executable's folder, when such a file exists;
  // empty otherwise.
  std::string FindFileBesideExecutable(std::string_view name) const;
  KVDoc* GetFirstDocument() { return doc_.get(); }
  // The frame's timer: each document redraws when another instance changed
  // its variables.
  void UpdateDocumentsOnTimer();

  // "drawnow" and "quit" reach the frame once it exists.
  void DrawNow() override;
  void Quit() override;

  bool initialising() const { return initialising_; }
  // True once the main window was closed.
  bool closed() const { return closed_; }
  const std::string& helpDocument() const { return helpDocument_; }
  const std::string& executable() const { return executable_; }
  ShellHostObject* host() { return host_.get(); }
  MainFrame* frame() { return frame_.get(); }
  KVView* view() { return view_.get(); }
  CommandRouter& router() { return router_; }
  SettingsStore* settings() { return settings_.get(); }
  // The clipboard's text as the menus and Paste As read it.
  const ClipboardText* clipboard() const { return clipboard_.get(); }

 private:
  bool CreateFirstDocument();
  void CreateApplicationCommands();
  // The main window's close: the placement is saved by then; the window
  // hides and the loop ends.
  void OnMainWindowClosed();

  Setup setup_;
  std::string executable_;
  std::unique_ptr<RuntimeInterface> ownRuntime_;
  std::unique_ptr<StartupRuntime> ownStartup_;
  RuntimeInterface* runtime_ = nullptr;
  StartupRuntime* startup_ = nullptr;
  std::unique_ptr<LinkedFigureRuntime> figures_;
  std::unique_ptr<LinkedViewRuntime> viewRuntime_;
  std::unique_ptr<SettingsStore> settings_;
  // Before the host, whose natives point at it.
  std::unique_ptr<DialogBackend> fileDialogs_;
  std::unique_ptr<ShellHostObject> host_;
  CommandRouter router_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<FrameDocumentWindows> windows_;
  std::unique_ptr<ClipboardText> clipboard_;
  std::unique_ptr<KVDoc> doc_;
  std::unique_ptr<ViewWindow> viewWindow_;
  std::unique_ptr<KVView> view_;
  std::unique_ptr<AppCommands> commands_;
  std::string helpDocument_;
  bool initialising_ = false;
  bool closed_ = false;
  int32_t memMin_ = 0, memMax_ = 0;
};
