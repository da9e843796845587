// The figure view: the window area where the document's figures are shown
// and where every press, drag, wheel turn, key, cursor query and 20 ms tick
// of the figure area enters the runtime. It owns no figure state; it renders
// into a backing surface and reacts to each entry's status by repainting,
// capturing, or writing the status text. Its commands draw the figures
// elsewhere (Copy onto the clipboard's pictures, Print onto a page) or
// forward to the runtime (Select All, Undo, Redo). The toolkit side sits
// behind ViewWindow, the runtime behind ViewRuntime, so tests drive it
// directly.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "graphics/device.h"
#include "graphics/drawing.h"
#include "platform/settings.h"
#include "shell/commands.h"
#include "shell/host.h"
#include "shell/menumodel.h"

// The runtime entries the view calls, with the runtime's own arguments (one
// of the shell's four seams: shell/runtimeapi.h).
class ViewRuntime {
 public:
  virtual ~ViewRuntime() = default;
  virtual void SetDrawingDevice(RuntimeBlock* block, const DrawingDevice* device) = 0;
  virtual void SetDeviceContext(RuntimeBlock* block, void* context) = 0;
  virtual StatusCode HandleMouseDown(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) = 0;
  virtual StatusCode HandleMouseDrag(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift,
                                     char* status, int32_t size, int32_t* length) = 0;
  virtual StatusCode HandleMouseUp(RuntimeBlock** pp, int32_t instance, uint8_t shift) = 0;
  virtual StatusCode HandleMouseOver(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift,
                                     char* status, int32_t size, int32_t* length) = 0;
  virtual StatusCode HandleMouseScroll(RuntimeBlock** pp, int32_t instance, double x, double y, double dx, double dy,
                                       uint8_t shift, char* status, int32_t size, int32_t* length) = 0;
  virtual void HandleContextClick(RuntimeBlock** pp, int32_t instance, double x, double y) = 0;
  virtual StatusCode HandleKeyInput(RuntimeBlock** pp, int32_t instance, int32_t key, char* status, int32_t size,
                                    int32_t* length) = 0;
  virtual int32_t GetCursorKindAt(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) = 0;
  virtual StatusCode RunIdleHandlerOnTimer(RuntimeBlock** pp, int32_t instance) = 0;
  virtual StatusCode SetInstanceViewArea(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                         double y1) = 0;
  virtual StatusCode UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance) = 0;
  // kPlotOverflow when a 3-D section's depth list left primitives out and the block
  // could not grow for them.
  virtual StatusCode DrawInstance(RuntimeBlock* block, int32_t instance) = 0;
  virtual const char* FormatRuntimeErrorText(RuntimeBlock* block, StatusCode status) = 0;
  // Copy, printing and the Edit commands.
  virtual void GetSelectionBounds(RuntimeBlock* block, int32_t instance, double* x0, double* x1, double* y0,
                                  double* y1) = 0;
  virtual StatusCode DrawSelectedSubplot(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                         double y1) = 0;
  virtual void InvalidateSubplotScales(RuntimeBlock* block, int32_t instance) = 0;
  virtual StatusCode SelectAllSubplots(RuntimeBlock* block, int32_t instance, bool select) = 0;
  virtual bool InstanceHasFigures(RuntimeBlock* block, int32_t instance) = 0;
  virtual StatusCode UndoInstanceChange(RuntimeBlock** pp, int32_t instance) = 0;
  virtual StatusCode RedoInstanceChange(RuntimeBlock** pp, int32_t instance) = 0;
  virtual bool CanUndoInstanceChange(RuntimeBlock* block, int32_t instance) = 0;
  virtual bool CanRedoInstanceChange(RuntimeBlock* block, int32_t instance) = 0;
};

// The runtime linked into the program.
class LinkedViewRuntime : public ViewRuntime {
 public:
  void SetDrawingDevice(RuntimeBlock* block, const DrawingDevice* device) override;
  void SetDeviceContext(RuntimeBlock* block, void* context) override;
  StatusCode HandleMouseDown(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) override;
  StatusCode HandleMouseDrag(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift, char* status,
                             int32_t size, int32_t* length) override;
  StatusCode HandleMouseUp(RuntimeBlock** pp, int32_t instance, uint8_t shift) override;
  StatusCode HandleMouseOver(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift, char* status,
                             int32_t size, int32_t* length) override;
  StatusCode HandleMouseScroll(RuntimeBlock** pp, int32_t instance, double x, double y, double dx, double dy,
                               uint8_t shift, char* status, int32_t size, int32_t* length) override;
  void HandleContextClick(RuntimeBlock** pp, int32_t instance, double x, double y) override;
  StatusCode HandleKeyInput(RuntimeBlock** pp, int32_t instance, int32_t key, char* status, int32_t size,
                            int32_t* length) override;
  int32_t GetCursorKindAt(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) override;
  StatusCode RunIdleHandlerOnTimer(RuntimeBlock** pp, int32_t instance) override;
  StatusCode SetInstanceViewArea(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                 double y1) override;
  StatusCode UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance) override;
  StatusCode DrawInstance(RuntimeBlock* block, int32_t instance) override;
  const char* FormatRuntimeErrorText(RuntimeBlock* block, StatusCode status) override;
  void GetSelectionBounds(RuntimeBlock* block, int32_t instance, double* x0, double* x1, double* y0,
                          double* y1) override;
  StatusCode DrawSelectedSubplot(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                 double y1) override;
  void InvalidateSubplotScales(RuntimeBlock* block, int32_t instance) override;
  StatusCode SelectAllSubplots(RuntimeBlock* block, int32_t instance, bool select) override;
  bool InstanceHasFigures(RuntimeBlock* block, int32_t instance) override;
  StatusCode UndoInstanceChange(RuntimeBlock** pp, int32_t instance) override;
  StatusCode RedoInstanceChange(RuntimeBlock** pp, int32_t instance) override;
  bool CanUndoInstanceChange(RuntimeBlock* block, int32_t instance) override;
  bool CanRedoInstanceChange(RuntimeBlock* block, int32_t instance) override;
};

// What the view needs of its window; the toolkit layer answers it.
class ViewWindow {
 public:
  virtual ~ViewWindow() = default;
  virtual void ClientSize(int* width, int* height) = 0;
  // A new surface like the window's, for the backing store; null when none
  // can be made.
  virtual cairo_surface_t* CreateBackingSurface(int width, int height) = 0;
  // Shows the backing surface again when the loop next turns.
  virtual void QueueDraw() = 0;
  // A repaint once the loop turns: what the view's "invalidate" means.
  virtual void RepaintLater() = 0;
  // The implicit grab of a press already follows the pointer; this only
  // tells the toolkit layer whether the view is following it.
  virtual void SetCapture(bool on) = 0;
  virtual void SetStatusText(std::string_view text) = 0;
  // Paints the status bar before returning: a drag holds the loop.
  virtual void PaintStatusNow() = 0;
  // 0 for the standard arrow, else a cursor resource 150-161.
  virtual void SetCursor(int resource) = 0;
  // False when the pointer is outside the view.
  virtual bool PointerInView(double* x, double* y, bool* shift) = 0;
  virtual void ShowContextMenu(const MenuModel& menu, double x, double y) = 0;
  // Offers the picture to other programs as "image/svg+xml" and
  // "image/png" for as long as this program owns the clipboard; false when
  // the clipboard could not be taken.
  virtual bool PutPictureOnClipboard(std::string svg, std::string png) = 0;
  // Runs the toolkit's print operation of one page (its previewer with
  // preview), modal on the main window. drawPage gets a context whose units
  // are printer dots (kPrinterDotsPerInch) and the page's drawing area in
  // dots.
  virtual void Print(bool preview, const std::function<void(cairo_t* cr, double width, double height)>& drawPage) = 0;
};

// The printer's resolution as the runtime sees it: at this density the
// printer device's character cell of 24 dots is about the screen's 8 pixels.
constexpr double kPrinterDotsPerInch = 300;
constexpr double kScreenDotsPerInch = 96;

// The clipboard picture's size in points for a size in pixels: the picture
// keeps the screen's 96 pixels an inch.
constexpr double kPointsPerPixel = 0.75;

// Wheel notches from smooth scrolling: the deltas (positive down, one unit a
// notch) are summed, and each whole notch leaves as a wheel delta of 120,
// positive for a turn away from the user. The remainder is kept.
class WheelNotches {
 public:
  int Add(double dy);
  void Reset() { sum_ = 0; }

 private:
  double sum_ = 0;
};

// The cursor resource for a cursor kind: 0 the standard arrow, -1 to keep
// the current cursor (a kind above 14, or one the table does not know).
int CursorResourceForKind(int32_t kind);

// The figure font from the preferences "FigFontName" (default "Arial") and
// "FigFontSize" (default -11: negative counts pixels, positive points). The
// name is cut to 31 characters; a size of 0 falls back to 9-point "Arial".
FontSpec FigureFontFromSettings(const SettingsStore* settings);
// The same for a name and a size as stored.
FontSpec FigureFontSpec(std::string name, int64_t size);

// The screen device's layout parameters during a copy, whose character cell
// `cell` is half the height of "0" in the copy's font; every paint writes
// the screen's own again (PrepareScreenDevice).
void SetCopyParameters(DrawingDevice* device, double cell);

struct FigureViewSetup {
  HostObject* host = nullptr;
  ViewRuntime* runtime = nullptr;
  ViewWindow* window = nullptr;
  // The document's instance id at the time of the call.
  std::function<int32_t()> instance;
  // After a press was followed to its release.
  std::function<void()> markModified;
  // Fills the "&Plots" popup of the context menu; false when there is
  // nothing to offer (or the application does not let the user choose).
  std::function<bool(MenuModel* popup)> buildPlots;
};

class KVView {
 public:
  // The status buffer's capacity; the entries write at most this many bytes.
  static constexpr int32_t kStatusCapacity = 255;

  explicit KVView(FigureViewSetup setup);
  ~KVView();
  KVView(const KVView&) = delete;
  KVView& operator=(const KVView&) = delete;

  // The figure font, handed to the graphics engine as the default font.
  // The settings stay with the view: Copy reads the font from them again.
  void OnCreate(const SettingsStore* settings);
  // A newly chosen figure font: the view repaints with it.
  void SetFigureFont(const FontSpec& font);
  // Copy, Select All, Undo, Redo, Print and Print Preview, with their states.
  void RegisterCommands(CommandRouter& router);

  // Renders into the backing surface at once, then shows it.
  void Repaint();
  // The next paint sets the view area and updates the display again, as
  // after a size change: for an application loaded after the first paint.
  void ForgetSize() { width_ = height_ = 0; }
  // The window asks for its pixels: a copy of the backing surface, rendered
  // first when there is none yet or the size changed.
  void OnDrawSignal(cairo_t* cr, int width, int height);

  // A middle-button press or release is the Shift + left one.
  void OnButtonDown(double x, double y, bool shift);
  void OnMiddleButtonDown(double x, double y) { OnButtonDown(x, y, true); }
  void OnMouseMove(double x, double y, bool leftHeld, bool middleHeld, bool shift);
  void OnButtonUp(bool shift);
  void OnMiddleButtonUp() { OnButtonUp(true); }
  // delta: 120 a notch, positive away from the user.
  void OnWheel(double x, double y, int delta, bool shift);
  void OnContextMenu(double x, double y);
  // An arrow key as kKeyUp to kKeyRight; always handled.
  void OnArrowKey(int32_t key);
  // A character; false asks the toolkit for its default processing.
  bool OnChar(int32_t character);
  void UpdateCursor();
  void OnTimer();

  // The selection (one selected subplot, else the layout; without a runtime
  // an empty 100 x 100 picture) as SVG and PNG on the clipboard.
  void OnEditCopy();
  void OnEditSelectAll();
  void OnEditUndo();
  void OnEditRedo();
  bool CanSelectAll();
  bool CanUndo();
  bool CanRedo();
  void OnFilePrint(bool preview);
  // Draws the page: `cr` in printer dots, the page's drawing area width x
  // height dots from the origin.
  void OnPrint(cairo_t* cr, double width, double height);

  // What failed: the figure's rebuild (its handlers), or a paint alone (a
  // break, a depth list short of room).
  enum class FailureOf { kRebuild, kPaint };
  // A failure of the figure's rebuild or paint: the status bar shows it
  // until a rebuild succeeds, also when the pointer's own texts come and
  // go, since a figure left as it was must not pass for a current one.
  void ShowFailure(std::string text, FailureOf of = FailureOf::kRebuild);
  const std::string& failure() const { return failure_; }
  // The figure is current again: after a rebuild any failure goes, after a
  // whole paint only a paint's own.
  void ClearFailure(FailureOf of = FailureOf::kRebuild);

  bool captured() const { return captured_; }
  const FontSpec& font() const { return font_; }
  cairo_surface_t* backing() const { return backing_; }

 private:
  class LiveContext;
  // Draws the copy on `target` (a surface of the picture's pixels).
  void DrawCopy(cairo_surface_t* target, double width, double height);
  RuntimeBlock** address() { return setup_.host->runtimeAddress(); }
  bool HasRuntime() const { return setup_.host->runtime() != nullptr; }
  int32_t instance() const { return setup_.instance ? setup_.instance() : 0; }
  RuntimeBlock* block() const { return setup_.host->runtime(); }
  void ShowStatus(const char* text, int32_t length);
  // The key to the runtime; the status bar shows its handler's message.
  StatusCode SendKey(int32_t key);
  // Pane 0's text; an empty one leaves a failure shown.
  void SetStatus(std::string_view text);
  // After an entry that ran handlers: its failure shown, with the runtime's
  // text read before anything else runs; true when it failed.
  bool ReportFailure(StatusCode status);
  // A picture the block had no room for, even grown to its limit, or one the
  // break key stopped: what was drawn stays, and the status bar says why.
  // True when the drawing failed.
  bool ReportPaintFailure(StatusCode drawn);

  void EnsureBacking(int width, int height);

  FigureViewSetup setup_;
  const SettingsStore* settings_ = nullptr;
  FontSpec font_;
  cairo_surface_t* backing_ = nullptr;
  int width_ = 0, height_ = 0;
  bool captured_ = false;
  std::string failure_;
  // The failure shown came from a paint alone (a break, a depth list short
  // of room): the next whole paint clears it.
  bool failureFromPaint_ = false;
  // Measures between the view's calls, when nothing is drawn.
  std::unique_ptr<DrawingContext> resting_;
  // The context the runtime holds now; a nested paint (a handler's
  // "drawnow") puts the outer one back when it ends.
  void* context_ = nullptr;
  const DrawingDevice* device_ = &ScreenDrawingDevice;
  char status_[kStatusCapacity + 1] = {};
};
