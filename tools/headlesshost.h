// A host without a display, for rvo-figure, korvatil-attach (which builds
// and checks its images in it) and tests: it drives the runtime
// as the shell does (a growing block, a clock, a break test, the Cairo screen
// device on an image surface) and installs the same native runs as rvo and
// the image writer, in the same order, so that the native numbers of a
// restored image agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/reservedblock.h"
#include "runtime/runtimehost.h"
#include "tools/consolenatives.h"

typedef struct _cairo_surface cairo_surface_t;
class DrawingContext;

class HeadlessHost {
 public:
  // The block starts at `bytes` and grows by what the runtime asks for up to
  // `maximumBytes`: moved to a larger copy, or where it lies (`inPlace`), so
  // that a step short of room grows it and runs again by itself.
  explicit HeadlessHost(int64_t bytes = int64_t{1} << 20, int64_t maximumBytes = int64_t{256} << 20,
                        bool inPlace = false);
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // CreateRuntime's status and then that of installing the host's run.
  StatusCode status() const { return status_; }
  RuntimeBlock* block() { return block_; }
  RuntimeBlock** blockAddress() { return &block_; }
  int grows() const { return grows_; }
  // The block's size in bytes now.
  int64_t blockBytes() const {
    return reserved_.data() != nullptr ? static_cast<int64_t>(reserved_.bytes())
                                       : 8 * static_cast<int64_t>(memory_.size());
  }

  [[nodiscard]] StatusCode Restore(const std::vector<std::vector<uint8_t>>& chunks);
  // The folder the extensions an image names are loaded from, as the shell
  // loads them from its own; without one such an image fails with kIllegal.
  void SetExtensionFolder(const std::string& folder) { extensionFolder_ = folder; }
  // A fresh image surface of the size, white, as the instance's view area;
  // a resize handler's failure is the answer.
  [[nodiscard]] StatusCode SetViewSize(int32_t instance, int width, int height);
  [[nodiscard]] StatusCode Update(int32_t instance) { return UpdateInstanceDisplay(&block_, instance); }
  // Paints into the surface; kPlotOverflow when a depth list stayed short of room
  // with the block at its maximum.
  StatusCode Draw(int32_t instance);
  // False when the picture is not written, with why: the drawing failed
  // (the surface gave up, out of memory say) or the file could not be written.
  bool WritePng(const std::string& file, std::string* why = nullptr) const;
  cairo_surface_t* surface() const { return surface_; }

  // The application's menus as the shell builds them: its menu items (with
  // titles and submenus), the Paste As and Copy As entries, the languages and
  // the figure choice, each with its command number and its state now.
  struct MenuEntry {
    char menu;         // 'm' menu items, 'i' Paste As, 'c' Copy As, 'l' languages, 'f' figures
    int32_t command;   // 0 for titles, submenus and separators
    int32_t position;  // word offset from the instance's head
    std::string text;
    bool title = false;
    bool submenu = false;  // a submenu begin (with its text) or end
    uint8_t state = 0;
  };
  static constexpr int32_t kFirstAppCommand = 11200;
  static constexpr int32_t kLastAppCommand = 11999;
  static constexpr int32_t kRemoveFigureCommand = 12000;
  static constexpr int32_t kMaxFigureChoices = 256;
  std::vector<MenuEntry> BuildMenus(int32_t instance);
  // A command of the last BuildMenus: kUndefElement for a number it did not give.
  [[nodiscard]] StatusCode RunMenuCommand(int32_t instance, int32_t command);
  // The clipboard's text, which Copy As fills and Paste As reads.
  void SetClipboard(const std::string& text) { clipboard_ = text; }
  const std::string& clipboard() const { return clipboard_; }
  // The key of the menu states: a 32-bit hash of the text, 0 without text.
  int32_t ClipboardKey() const;

  // The view's keys: typed characters and the arrows kKeyUp to kKeyRight;
  // kRepaintNeeded asks for a repaint.
  [[nodiscard]] StatusCode Key(int32_t instance, int32_t key) { return HandleKeyInput(&block_, instance, key); }
  // The view's idle timer: the fake clock moves on by one period, then the
  // idle handler runs when it is due.
  static constexpr double kIdlePeriod = 0.02;
  [[nodiscard]] StatusCode IdleTick(int32_t instance);
  // The shell's Figure-menu commands on the selected subplots: 10030 Locked
  // Scale, 10031 to 10033 Log X, Log Y, dB Y, 10040 to 10043 the 3-D view
  // modes, 10050 to 10053 frame, margin, label, legend, 10060 to 10062 the
  // grid levels, 10070 to 10072 the axis grids. Each toggles what the
  // selection shows now; kUndefElement for any other number.
  static constexpr int32_t kFirstFigureCommand = 10030;
  static constexpr int32_t kLastFigureCommand = 10072;
  [[nodiscard]] StatusCode RunFigureCommand(int32_t instance, int32_t command);
  // The mouse as the shell's view sends it, with the screen device and the
  // view's context installed before each event. Status texts land in
  // statusText(); the cursor query answers a cursor kind.
  [[nodiscard]] StatusCode MouseDown(int32_t instance, double x, double y, bool shift = false);
  [[nodiscard]] StatusCode MouseDrag(int32_t instance, double x, double y, bool shift = false);
  [[nodiscard]] StatusCode MouseUp(int32_t instance, bool shift = false);
  [[nodiscard]] StatusCode MouseOver(int32_t instance, double x, double y, bool shift = false);
  // notches: wheel notches, positive toward the user (the view's -delta / 120).
  [[nodiscard]] StatusCode MouseScroll(int32_t instance, double x, double y, double notches, bool shift = false);
  void ContextClick(int32_t instance, double x, double y);
  int32_t CursorAt(int32_t instance, double x, double y, bool shift = false);
  const std::string& statusText() const { return statusText_; }

  // The input dialog as a test scripts it: none is installed until the first
  // answer is queued. Each dialog the runtime shows takes the next answer:
  // confirmed with the edited text (an edit field) or cancelled; with no
  // answer left it counts as cancelled. What each dialog showed is kept.
  struct DialogAnswer {
    bool confirm = true;
    std::string text;  // the edit field's text on confirming
  };
  struct DialogShown {
    std::string title;
    std::string prompt;
    std::string text;  // the edit field's text when shown; empty without one
    bool edit = false;
    int32_t flag = 0;
    int32_t idleState = 0;  // the instance's idle state while it was shown
  };
  void QueueDialogAnswer(const DialogAnswer& answer);
  // As rvo-figure runs: standard input is the process's own, as in rvo, and
  // a dialog, which nobody is there to answer, fails as not supported.
  void UseProcessConsole();
  const std::vector<DialogShown>& dialogsShown() const { return dialogsShown_; }
  // The instance whose idle state dialogs note.
  void WatchIdleOf(int32_t instance) { dialogInstance_ = instance; }

  // The fake clock: seconds since the host began, moved only by Advance.
  void Advance(double seconds) { now_ += seconds; }
  // The break test answers yes once it has been asked this many times; -1 never.
  void BreakAfter(int tests) { breakAfter_ = tests; }
  int breakTests() const { return breakTests_; }

 private:
  static StatusCode LoadNamedExtension(RuntimeBlock* block, const char* name, int32_t length, void* host);
  static bool Grow(RuntimeBlock** block, int64_t* size, void* self);
  static double Clock(void* state, int processTime, int reset);
  static bool BreakTest(void* self);
  static int Dialog(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength, char* edit,
                    int32_t editSize, int32_t* editLength, int32_t flag, void* self);
  [[nodiscard]] StatusCode Install();
  void PrepareMouse();

  std::vector<uint64_t> memory_;  // the block that moves as it grows
  ReservedBlock reserved_;        // or the one that grows where it lies
  int64_t maximum_;
  RuntimeBlock* block_ = nullptr;
  StatusCode status_ = kOk;
  int grows_ = 0;
  ConsoleHost console_;
  HostNativeRun natives_;
  // Whether the address lies in the host's clock states or its block.
  bool Holds(const void* address) const;
  // Six clock states, each the time of its last reset. The engine keeps one
  // more in the block for each interpreter thread.
  double clocks_[6]{};
  double now_ = 0;
  int breakAfter_ = -1;
  int breakTests_ = 0;
  std::string clipboard_;
  std::string pendingInput_;  // the process's input read past the last line handed out
  std::string extensionFolder_;
  std::vector<DialogAnswer> dialogAnswers_;
  size_t nextDialogAnswer_ = 0;
  std::vector<DialogShown> dialogsShown_;
  int32_t dialogInstance_ = 0;
  std::string statusText_;
  // The application commands from kFirstAppCommand on: {menu letter, position}.
  std::vector<std::pair<char, int32_t>> commands_;
  std::vector<int32_t> figureCommands_;
  cairo_surface_t* surface_ = nullptr;
  DrawingContext* drawing_ = nullptr;
};

// Sets up a source block as the writer of images does: the core library,
// then the host's run in front of the static table. The headless host does the same to its own.
[[nodiscard]] StatusCode InstallHostNatives(RuntimeBlock* block, ConsoleHost* console, HostNativeRun* run);
