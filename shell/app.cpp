// Start-up and shutdown of the whole program. The order of InitInstance is
// fixed: every runtime setting goes in before the first document exists, and
// the attached application is loaded last, into a window already shown.
#include "shell/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include "corelib/corelib.h"
#include "engine/searchpath.h"
#include "graphics/device.h"
#include "platform/hostprocess.h"
#include "shell/appcommands.h"
#include "shell/appdialogs.h"
#include "shell/document.h"
#include "shell/documentwindows.h"
#include "shell/figureruntime.h"
#include "shell/figureview.h"
#include "shell/filetypes.h"
#include "shell/gtk/gui.h"
#include "shell/mainframe.h"
#include "shell/preferences.h"
#include "shell/resources/resources.h"
#include "shell/shellhost.h"

namespace {

// The window's title until an application gives its own.
constexpr const char* kEmptyTitle = "KV File";

// Six clock states (the engine's three, then the runtime's) of 8 bytes each;
// the runtime keeps its time bases here for the whole run.
int64_t gClockStates[6];

bool BreakTest(void*) { return IsBreakKeyPressed(); }

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void LinkedStartupRuntime::SetRuntimeCharset(RuntimeBlock* block, char letter) { ::SetRuntimeCharset(block, letter); }
StatusCode LinkedStartupRuntime::SetNamedValue(RuntimeBlock* block, const char* name, int32_t value) {
  return ::SetNamedValue(block, name, value);
}
void LinkedStartupRuntime::SetBreakCheckCallback(RuntimeBlock* block, BreakPollCallback callback, void* userData) {
  ::SetBreakCheckCallback(block, callback, userData);
}
void LinkedStartupRuntime::SetCompilerOptions(RuntimeBlock* block, int32_t options, uint8_t discardAssert) {
  ::SetCompilerOptions(block, options, discardAssert);
}
void LinkedStartupRuntime::SetTimeSource(RuntimeBlock* block, RuntimeClock clock, void* states, int32_t stateSize) {
  ::SetTimeSource(block, clock, states, stateSize);
}
void LinkedStartupRuntime::SetInteractiveHighlight(RuntimeBlock* block, uint8_t on) {
  ::SetInteractiveHighlight(block, on);
}
void LinkedStartupRuntime::SetDisplayFormat(RuntimeBlock* block, char format, int32_t digits, char imagUnit, bool loose,
                                            int32_t width, bool flag) {
  ::SetDisplayFormat(block, format, digits, imagUnit, loose, width, flag);
}
StatusCode LinkedStartupRuntime::InstallCoreLibrary(RuntimeBlock* block) {
  return ::InstallCoreLibrary(RuntimeEngine(block), GetCoreLibraryTable());
}

KVApp::KVApp() : KVApp(Setup()) {}

KVApp::KVApp(Setup setup) : setup_(std::move(setup)) {
  executable_ = setup_.executable.empty() ? GetExecutablePath() : setup_.executable;
  runtime_ = setup_.runtime;
  if (runtime_ == nullptr) {
    ownRuntime_ = std::make_unique<LinkedRuntime>();
    runtime_ = ownRuntime_.get();
  }
  startup_ = setup_.startup;
  if (startup_ == nullptr) {
    ownStartup_ = std::make_unique<LinkedStartupRuntime>();
    startup_ = ownStartup_.get();
  }
  figures_ = std::make_unique<LinkedFigureRuntime>();
  viewRuntime_ = std::make_unique<LinkedViewRuntime>();
}

// The host, which the runtime's callbacks point at, outlives the windows.
KVApp::~KVApp() { CloseDocument(); }

bool KVApp::InitInstance() {
  initialising_ = true;
  // The profile: one settings file per executable name. There is no list of
  // recent files: no file is ever opened.
  settings_ = std::make_unique<SettingsStore>(BaseName(executable_));
  // The document template has no counterpart: the first document is made
  // below, the only one there will be.
  RegisterMissingFileTypes(executable_);

  const StartupPreferences prefs = ReadStartupPreferences(*settings_);
  memMin_ = prefs.memory.min;
  memMax_ = prefs.memory.max;
  SetBackgroundColour(prefs.background);

  host_ = std::make_unique<ShellHostObject>(*runtime_, memMin_, memMax_, 0, 2);
  host_->SetLimitSetting("\"MemMax\"", "section [1.0] of " + settings_->path());
  RuntimeBlock* block = host_->runtime();
  if (block != nullptr) {
    startup_->SetRuntimeCharset(block, 'u');
    // No module handle here; the process id names this instance of the
    // program as well.
    (void)startup_->SetNamedValue(block, "winInstanceHandle", static_cast<int32_t>(getpid()));
    startup_->SetBreakCheckCallback(block, &BreakTest, nullptr);
    startup_->SetCompilerOptions(block, CompilerOptionWord(prefs.codeOptimization), prefs.discardAssert);
    startup_->SetTimeSource(block, &MeasureHostTime, gClockStates, sizeof gClockStates[0]);
    startup_->SetInteractiveHighlight(block, prefs.interactiveHilight);
  }
  SetThickLines(prefs.thickLines);
  if (block != nullptr) {
    startup_->SetDisplayFormat(block, prefs.formatType, prefs.formatNDigits, prefs.formatImagSymbol, prefs.formatLoose,
                               24, false);
  }
  // "drawnow" and "quit" reach this object, which passes them to the frame.
  // The core library goes first so that native numbers agree with the
  // writer of the attached image.
  // The file dialogs of "getfile" and "putfile" open on whatever window is
  // on top when they are asked for, so they can exist before the frame.
  fileDialogs_ = gui::MakeToolkitDialogs();
  if (host_->runtime() != nullptr && startup_->InstallCoreLibrary(host_->runtime()) == kOk) {
    (void)host_->InstallHostNatives({DesktopConsoleHooks(), &ReadSourceFile, this, true, fileDialogs_.get()});
  }
  ClearHostFileTable();
  SetPathSeparator('/');

  if (!CreateFirstDocument()) return false;
  initialising_ = false;
  helpDocument_ = FindFileBesideExecutable("Doc/index.htm");
  CreateApplicationCommands();
  // The load's repaint sets the view's area and runs the draw handlers once,
  // or, before the window has its size, the first paint does; the paint
  // that follows only shows the picture.
  view_->ForgetSize();
  (void)doc_->LoadEmbeddedApplication(executable_);
  frame_->window().InvalidateView();
  return true;
}

bool KVApp::CreateFirstDocument() {
  MainFrame::Setup setup;
  setup.host = host_.get();
  setup.settings = settings_.get();
  setup.router = &router_;
  setup.title = kEmptyTitle;
  setup.updateDocuments = [this] { UpdateDocumentsOnTimer(); };
  setup.drawView = [this](cairo_t* cr, int width, int height) {
    if (view_) view_->OnDrawSignal(cr, width, height);
    if (setup_.afterViewPaint) setup_.afterViewPaint();
  };
  setup.renderView = [this] {
    if (view_) view_->Repaint();
  };
  setup.onClosed = [this] { OnMainWindowClosed(); };
  frame_ = std::make_unique<MainFrame>(std::move(setup));
  windows_ = std::make_unique<FrameDocumentWindows>(*frame_);
  clipboard_ = gui::MakeToolkitClipboard();
  doc_ = std::make_unique<KVDoc>(*host_, *figures_, *windows_, settings_.get(), clipboard_.get());
  // The document's handlers before the application's: where ids overlap the
  // first registered wins.
  doc_->RegisterCommands(router_);

  viewWindow_ = gui::MakeFigureViewWindow(frame_->window(), [this] { return view_.get(); });
  FigureViewSetup view;
  view.host = host_.get();
  view.runtime = viewRuntime_.get();
  view.window = viewWindow_.get();
  view.instance = [this] { return doc_ ? doc_->instanceId() : 0; };
  view.markModified = [this] {
    if (doc_) doc_->SetModifiedFlag(true);
  };
  view.buildPlots = [this](MenuModel* popup) {
    if (!doc_) return false;
    const int32_t inst = doc_->instanceId();
    return figures_->IsUserInterfaceOptionEnabled(host_->runtime(), inst, 4) &&
           doc_->menus().BuildPlotChoiceMenu(inst, popup, cmd::kRemovePlot, cmd::kRemovePlot + 1);
  };
  view_ = std::make_unique<KVView>(std::move(view));
  view_->OnCreate(settings_.get());
  view_->RegisterCommands(router_);
  windows_->SetFigureView(view_.get());

  if (!doc_->OnNewDocument()) return false;
  frame_->Open();
  // Files dropped on the window are taken and ignored: the document never
  // reads a file.
  frame_->window().AcceptDroppedFiles();
  return true;
}

// After the help document was looked for: its command is disabled without one.
void KVApp::CreateApplicationCommands() {
  AppCommands::Setup app = ToolkitAppCommandsSetup(*frame_, settings_.get());
  app.helpDocument = helpDocument_;
  app.applicationAbout = [this] { return doc_ ? doc_->AboutWindowTexts() : AboutTexts{}; };
  app.applyFigureFont = [this](const FigureFont& font) {
    if (!view_) return;
    // The layout is measured with the font: the next paint computes it anew.
    view_->ForgetSize();
    view_->SetFigureFont(FigureFontSpec(font.name, font.size));
  };
  app.renderFigures = [this] {
    if (view_) view_->Repaint();
  };
  if (host_->runtime() != nullptr) {
    app.setInteractiveHighlight = [this](bool on) {
      if (RuntimeBlock* b = host_->runtime()) startup_->SetInteractiveHighlight(b, on ? 1 : 0);
    };
  }
  commands_ = std::make_unique<AppCommands>(std::move(app));
  commands_->RegisterCommands(router_);
  AddFileTypeCommands(router_, executable_);
  // Exit is the user's close: the placement is saved and nothing asks.
  router_.On(cmd::kExit, [this](int32_t) { frame_->window().CloseLater(); });
}

int KVApp::ExitInstance() {
  if (!initialising_) CloseAllHostFiles();
  return 0;
}

std::string KVApp::FindFileBesideExecutable(std::string_view name) const {
  const size_t slash = executable_.find_last_of('/');
  // A path is never cut to fit a buffer: a shortened name could be another
  // file's.
  std::string path = slash == std::string::npos ? std::string() : executable_.substr(0, slash + 1);
  path.append(name);
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return path;
}

void KVApp::UpdateDocumentsOnTimer() {
  if (doc_) doc_->UpdateIfNeeded();
}

void KVApp::DrawNow() {
  if (frame_) frame_->DrawNow();
}

void KVApp::Quit() {
  if (frame_) frame_->Quit();
}

void KVApp::OnMainWindowClosed() {
  if (closed_) return;
  closed_ = true;
  // The frame is inside its own close handler here; the document and the
  // frame go once the loop has ended (CloseDocument).
  frame_->window().Hide();
  gui::QuitMainLoopLater();
}

void KVApp::CloseDocument() {
  if (windows_) windows_->SetFigureView(nullptr);
  view_.reset();
  viewWindow_.reset();
  // Writes the number format; its text windows belong to the frame, which
  // goes after it.
  doc_.reset();
  commands_.reset();
  windows_.reset();
  frame_.reset();
  clipboard_.reset();
}
