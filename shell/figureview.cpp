// The figure view's reactions to the runtime's answers, the backing surface
// it renders into, and its commands: Copy, Print and the Edit commands.
#include "shell/figureview.h"

#include <cairo-svg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "shell/preferences.h"
#include "shell/resources/resources.h"
#include "shell/utf8text.h"

namespace {

// Cursor resource by cursor kind 0-14; 0 is the standard arrow.
constexpr std::array<int, 15> kCursorResources = {0, 150, 153, 154, 155, 156, 151, 152,
                                                  0, 159, 159, 158, 157, 160, 161};

// The entry took the event: it drew the change itself, or asks for a repaint.
bool Took(StatusCode result) { return result == kOk || result == kRepaintNeeded; }

}  // namespace

int WheelNotches::Add(double dy) {
  if (!std::isfinite(dy)) return 0;
  sum_ += dy;
  const double whole = std::trunc(sum_);
  sum_ -= whole;
  // Down is towards the user: a negative wheel delta.
  return static_cast<int>(-whole) * 120;
}

int CursorResourceForKind(int32_t kind) {
  if (kind < 0 || kind >= static_cast<int32_t>(kCursorResources.size())) return -1;
  return kCursorResources[kind];
}

FontSpec FigureFontFromSettings(const SettingsStore* settings) {
  std::string name = "Arial";
  int64_t size = -11;
  if (settings != nullptr) {
    name = settings->GetString(kPrefFigFontName, name);
    size = settings->GetInteger(kPrefFigFontSize, size);
  }
  return FigureFontSpec(std::move(name), size);
}

FontSpec FigureFontSpec(std::string name, int64_t size) {
  // A face name has room for 31 characters; the cut keeps whole UTF-8
  // sequences.
  size_t bytes = 0;
  for (int chars = 0; bytes < name.size() && chars < 31; ++chars) {
    ++bytes;
    while (bytes < name.size() && (static_cast<unsigned char>(name[bytes]) & 0xC0) == 0x80) ++bytes;
  }
  name.resize(bytes);
  FontSpec font;
  if (name.empty() || size == 0 || size < -1000 || size > 1000) {
    font.family = "Arial";
    font.pixels = 9.0 * 96.0 / 72.0;
    return font;
  }
  font.family = name;
  font.pixels = size < 0 ? static_cast<double>(-size) : static_cast<double>(size) * 96.0 / 72.0;
  return font;
}

void SetCopyParameters(DrawingDevice* device, double cell) {
  device->marginLeft = 5, device->marginRight = 0.5, device->marginTop = 1.5, device->marginBottom = 1.3;
  device->pixelsPerUnitX = 1, device->pixelsPerUnitY = 1, device->cellWidth = cell, device->cellHeight = cell;
}

// A device context for one runtime call, over the backing surface (the
// resting context while there is none). Afterwards the runtime gets back the
// context it held before: the outer call's during a nested paint, else the
// resting one, so that it never keeps a context that is gone.
class KVView::LiveContext {
 public:
  // target: a context of the caller's (a copy or a page) instead of the
  // backing surface's; device: the device that draws on it.
  explicit LiveContext(KVView& view, DrawingContext* target = nullptr,
                       const DrawingDevice* device = &ScreenDrawingDevice)
      : view_(view), previous_(view.context_), previousDevice_(view.device_) {
    // Between the view's calls the screen device keeps the paint's
    // parameters: the document's commands compute the layout with them.
    if (previous_ == view.resting_.get()) PrepareScreenDevice(nullptr, previous_);
    saved_ = ScreenDrawingDevice;
    DrawingContext* drawing = target != nullptr ? target : view.resting_.get();
    if (target == nullptr && view.backing_ != nullptr) {
      own_ = std::make_unique<DrawingContext>(view.backing_);
      own_->SetFont(view.font_);
      // The window's picture is antialiased, as are copies and pages.
      own_->SetSmooth(true);
      drawing = own_.get();
    }
    drawing_ = drawing;
    PrepareScreenDevice(nullptr, drawing);
    RuntimeBlock* block = view.setup_.host->runtime();
    view.setup_.runtime->SetDrawingDevice(block, device);
    view.setup_.runtime->SetDeviceContext(block, drawing);
    view.context_ = drawing;
    view.device_ = device;
  }
  ~LiveContext() {
    view_.context_ = previous_;
    view_.device_ = previousDevice_;
    // A copy's parameters end with the copy, also when it ran inside a paint.
    ScreenDrawingDevice = saved_;
    // The block may have moved during the call: ask the host again.
    if (RuntimeBlock* block = view_.setup_.host->runtime()) {
      view_.setup_.runtime->SetDrawingDevice(block, previousDevice_);
      view_.setup_.runtime->SetDeviceContext(block, previous_);
    }
  }
  LiveContext(const LiveContext&) = delete;
  LiveContext& operator=(const LiveContext&) = delete;

  DrawingContext& drawing() { return *drawing_; }

 private:
  KVView& view_;
  void* previous_;
  const DrawingDevice* previousDevice_;
  DrawingDevice saved_;
  std::unique_ptr<DrawingContext> own_;
  DrawingContext* drawing_;
};

KVView::KVView(FigureViewSetup setup) : setup_(std::move(setup)) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  resting_ = std::make_unique<DrawingContext>(surface);
  cairo_surface_destroy(surface);
  resting_->SetFont(font_);
  context_ = resting_.get();
}

KVView::~KVView() {
  // The runtime outlives the view: it keeps neither the resting context nor
  // a device that would draw on one.
  if (RuntimeBlock* block = setup_.host->runtime()) {
    setup_.runtime->SetDrawingDevice(block, &kInitialRuntimeDevice);
    setup_.runtime->SetDeviceContext(block, nullptr);
  }
  if (backing_ != nullptr) cairo_surface_destroy(backing_);
}

void KVView::OnCreate(const SettingsStore* settings) {
  settings_ = settings;
  font_ = FigureFontFromSettings(settings);
  resting_->SetFont(font_);
  SetDefaultDeviceFont(&font_);
}

void KVView::SetFigureFont(const FontSpec& font) {
  font_ = font;
  resting_->SetFont(font_);
  SetDefaultDeviceFont(&font_);
  setup_.window->RepaintLater();
}

void KVView::RegisterCommands(CommandRouter& router) {
  router.On(cmd::kCopy, [this](int32_t) { OnEditCopy(); });
  router.On(cmd::kSelectAll, [this](int32_t) { OnEditSelectAll(); });
  router.OnUpdate(cmd::kSelectAll, [this](CmdUI& ui) { ui.enabled = CanSelectAll(); });
  router.On(cmd::kUndo, [this](int32_t) { OnEditUndo(); });
  router.On(cmd::kRedo, [this](int32_t) { OnEditRedo(); });
  router.OnUpdate(cmd::kUndo, cmd::kRedo,
                  [this](CmdUI& ui) { ui.enabled = ui.id == cmd::kUndo ? CanUndo() : CanRedo(); });
  router.On(cmd::kPrint, [this](int32_t) { OnFilePrint(false); });
  router.On(cmd::kPrintPreview, [this](int32_t) { OnFilePrint(true); });
}

void KVView::EnsureBacking(int width, int height) {
  if (backing_ != nullptr) return;
  backing_ = setup_.window->CreateBackingSurface(width, height);
  if (backing_ != nullptr && cairo_surface_status(backing_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(backing_);
    backing_ = nullptr;
  }
}

void KVView::Repaint() {
  int width = 0, height = 0;
  setup_.window->ClientSize(&width, &height);
  const bool resized = width != width_ || height != height_;
  if (resized) {
    width_ = width;
    height_ = height;
    if (backing_ != nullptr) cairo_surface_destroy(backing_);
    backing_ = nullptr;
  }
  if (width <= 0 || height <= 0) return;
  EnsureBacking(width, height);
  if (backing_ == nullptr) return;
  if (HasRuntime()) {
    LiveContext live(*this);
    if (resized) {
      // A resize, init or draw handler that fails leaves what it drew before
      // the failure, and the status bar says why.
      const bool area = ReportFailure(setup_.runtime->SetInstanceViewArea(address(), instance(), 0, width, 0, height));
      // The draw handlers run here, with the context to measure on.
      const bool update = ReportFailure(setup_.runtime->UpdateInstanceDisplay(address(), instance()));
      if (!area && !update) ClearFailure(FailureOf::kRebuild);
    }
    // The window colour under everything; the figure's own background is
    // the device's to draw.
    live.drawing().FillRect(0, 0, width, height, RgbColour{255, 255, 255});
    if (!ReportPaintFailure(setup_.runtime->DrawInstance(setup_.host->runtime(), instance())))
      ClearFailure(FailureOf::kPaint);
  } else {
    DrawingContext drawing(backing_);
    drawing.FillRect(0, 0, width, height, RgbColour{255, 255, 255});
  }
  cairo_surface_flush(backing_);
  setup_.window->QueueDraw();
}

void KVView::OnDrawSignal(cairo_t* cr, int width, int height) {
  if (backing_ == nullptr || width != width_ || height != height_) Repaint();
  if (backing_ == nullptr) return;
  cairo_save(cr);
  cairo_set_source_surface(cr, backing_, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
}

void KVView::ShowStatus(const char* text, int32_t length) {
  // The entries promise at most the capacity; a longer answer is not
  // trusted beyond the buffer.
  const int32_t n = std::clamp<int32_t>(length, 0, kStatusCapacity);
  SetStatus(NormaliseRuntimeText(std::string_view(text, static_cast<size_t>(n))));
}

void KVView::SetStatus(std::string_view text) {
  setup_.window->SetStatusText(text.empty() ? std::string_view(failure_) : text);
}

bool KVView::ReportFailure(StatusCode status) {
  if (!IsFailureStatus(status)) return false;
  const char* text = setup_.runtime->FormatRuntimeErrorText(block(), status);
  ShowFailure(setup_.host->WithMemoryLimit(NormaliseRuntimeText(text != nullptr ? text : ""), status));
  return true;
}

bool KVView::ReportPaintFailure(StatusCode drawn) {
  if (drawn == kOk) return false;
  // A drawing has no line of code to name: the text is the table's alone.
  const char* text = setup_.runtime->FormatRuntimeErrorText(nullptr, drawn);
  ShowFailure(setup_.host->WithMemoryLimit(NormaliseRuntimeText(text != nullptr ? text : ""), drawn),
              FailureOf::kPaint);
  return true;
}

void KVView::ShowFailure(std::string text, FailureOf of) {
  const bool fromPaint = of == FailureOf::kPaint;
  // A paint's own trouble does not hide the failure of the rebuild before it.
  if (fromPaint && !failure_.empty() && !failureFromPaint_) return;
  failureFromPaint_ = fromPaint;
  if (text == failure_) return;
  failure_ = std::move(text);
  setup_.window->SetStatusText(failure_);
}

void KVView::ClearFailure(FailureOf of) {
  if (failure_.empty() || (of == FailureOf::kPaint && !failureFromPaint_)) return;
  failure_.clear();
  failureFromPaint_ = false;
  setup_.window->SetStatusText("");
}

void KVView::OnButtonDown(double x, double y, bool shift) {
  StatusCode result = kNotHandled;
  if (HasRuntime()) {
    LiveContext live(*this);
    result = setup_.runtime->HandleMouseDown(address(), instance(), x, y, shift ? 1 : 0);
    // The gesture's handler, or the draw handlers after it, failed.
    (void)ReportFailure(result);
  }
  captured_ = Took(result);
  if (result != kOk) Repaint();
  if (result == kOk) setup_.window->QueueDraw();
  if (captured_) setup_.window->SetCapture(true);
}

void KVView::OnMouseMove(double x, double y, bool leftHeld, bool middleHeld, bool shift) {
  if (middleHeld) {
    leftHeld = true;
    shift = true;
  }
  if (!HasRuntime()) {
    // As if every entry answered kNotHandled.
    if (captured_) {
      captured_ = false;
      setup_.window->SetCapture(false);
      Repaint();
    } else {
      SetStatus("");
    }
    return;
  }
  int32_t length = 0;
  status_[0] = '\0';
  if (leftHeld && captured_) {
    StatusCode result;
    {
      LiveContext live(*this);
      result = setup_.runtime->HandleMouseDrag(address(), instance(), x, y, shift ? 1 : 0, status_, kStatusCapacity,
                                               &length);
      (void)ReportFailure(result);
    }
    if (result == kMoveSkipped) return;
    // A zoom's rubber band or a select mode's mark went into the backing
    // surface: the window shows it at its next frame.
    if (result == kOk) setup_.window->QueueDraw();
    if (Took(result)) {
      ShowStatus(status_, length);
      setup_.window->PaintStatusNow();
    } else {
      captured_ = false;
      setup_.window->SetCapture(false);
    }
    if (result != kOk) Repaint();
    return;
  }
  StatusCode result;
  {
    LiveContext live(*this);
    result =
        setup_.runtime->HandleMouseOver(address(), instance(), x, y, shift ? 1 : 0, status_, kStatusCapacity, &length);
    // A mouse-over or mouse-out handler fails as the press's does.
    (void)ReportFailure(result);
  }
  if (result == kRepaintNeeded) Repaint();
  if (Took(result)) {
    ShowStatus(status_, length);
  } else {
    SetStatus("");
  }
  if (captured_) {
    captured_ = false;
    setup_.window->SetCapture(false);
  }
}

void KVView::OnButtonUp(bool shift) {
  if (!captured_) return;
  StatusCode result = kNotHandled;
  if (HasRuntime()) {
    LiveContext live(*this);
    result = setup_.runtime->HandleMouseUp(address(), instance(), shift ? 1 : 0);
    (void)ReportFailure(result);
  }
  captured_ = false;
  if (result != kOk) Repaint();
  if (result == kOk) setup_.window->QueueDraw();
  setup_.window->SetCapture(false);
  if (setup_.markModified) setup_.markModified();
}

void KVView::OnWheel(double x, double y, int delta, bool shift) {
  if (!HasRuntime() || delta == 0) return;
  int32_t length = 0;
  status_[0] = '\0';
  StatusCode result;
  {
    LiveContext live(*this);
    result = setup_.runtime->HandleMouseScroll(address(), instance(), x, y, 0.0, -delta / 120.0, shift ? 1 : 0, status_,
                                               kStatusCapacity, &length);
    (void)ReportFailure(result);
  }
  if (result == kRepaintNeeded) Repaint();
  if (Took(result)) {
    ShowStatus(status_, length);
  } else {
    SetStatus("");
  }
}

void KVView::OnContextMenu(double x, double y) {
  if (HasRuntime()) {
    LiveContext live(*this);
    setup_.runtime->HandleContextClick(address(), instance(), x, y);
  }
  MenuModel resource = LoadMenuResource(kContextMenuResource);
  const MenuModel* first = resource.PopupAt(0);
  MenuModel menu = first != nullptr ? *first : MenuModel();
  MenuModel plots;
  if (setup_.buildPlots && setup_.buildPlots(&plots)) {
    menu.InsertSeparator(0);
    menu.InsertPopup(0, "&Plots", std::move(plots));
  }
  setup_.window->ShowContextMenu(menu, x, y);
}

void KVView::OnArrowKey(int32_t key) {
  if (!HasRuntime()) return;
  (void)SendKey(key);
}

bool KVView::OnChar(int32_t character) {
  if (!HasRuntime()) {
    const StatusCode result = setup_.host->creationStatus();
    return Took(result);
  }
  const StatusCode result = SendKey(character);
  return Took(result);
}

StatusCode KVView::SendKey(int32_t key) {
  int32_t length = 0;
  status_[0] = '\0';
  StatusCode result;
  bool failed = false;
  {
    LiveContext live(*this);
    result = setup_.runtime->HandleKeyInput(address(), instance(), key, status_, kStatusCapacity, &length);
    // The desktop has no console for a key handler's failure.
    failed = ReportFailure(result);
  }
  // A key the runtime took shows its handler's message, as a drag step does;
  // one it passes on leaves the status bar alone. A failed undo step has
  // rebuilt the figure as far as its draw handlers went.
  if (Took(result)) ShowStatus(status_, length);
  if (result == kRepaintNeeded || failed) setup_.window->RepaintLater();
  return result;
}

void KVView::UpdateCursor() {
  double x = 0, y = 0;
  bool shift = false;
  if (!HasRuntime() || !setup_.window->PointerInView(&x, &y, &shift)) return;
  int32_t kind;
  {
    LiveContext live(*this);
    kind = setup_.runtime->GetCursorKindAt(address(), instance(), x, y, shift ? 1 : 0);
  }
  const int resource = CursorResourceForKind(kind);
  if (resource >= 0) setup_.window->SetCursor(resource);
}

void KVView::OnTimer() {
  if (!HasRuntime()) return;
  StatusCode result;
  {
    LiveContext live(*this);
    result = setup_.runtime->RunIdleHandlerOnTimer(address(), instance());
    // An idle handler that fails says so as a draw handler does.
    (void)ReportFailure(result);
  }
  if (result == kRepaintNeeded) Repaint();
}

namespace {

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The figure's background goes under the picture, as the window shows it: a
// picture transparent around its plot box loses its labels on a dark page.
// Null: no background.
void PaintBackground(cairo_t* cr, const RgbColour* background) {
  if (background == nullptr) return;
  cairo_set_source_rgb(cr, background->red / 255.0, background->green / 255.0, background->blue / 255.0);
  cairo_paint(cr);
}

// The recorded picture as SVG in points: the same drawing at 72 of its 96
// pixels an inch.
std::string RecordingToSvg(cairo_surface_t* recording, int width, int height, const RgbColour* background) {
  std::string svg;
  cairo_surface_t* surface =
      cairo_svg_surface_create_for_stream(&AppendBytes, &svg, width * kPointsPerPixel, height * kPointsPerPixel);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kPointsPerPixel, kPointsPerPixel);
  PaintBackground(cr, background);
  cairo_set_source_surface(cr, recording, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool good = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return good ? svg : std::string();
}

std::string RecordingToPng(cairo_surface_t* recording, int width, int height, const RgbColour* background) {
  std::string png;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(image);
  PaintBackground(cr, background);
  cairo_set_source_surface(cr, recording, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  if (cairo_surface_write_to_png_stream(image, &AppendBytes, &png) != CAIRO_STATUS_SUCCESS) png.clear();
  cairo_surface_destroy(image);
  return png;
}

// A picture's side in pixels from a bound's extent: at least one pixel, and
// no more than a picture can hold.
int PictureSide(double a, double b) {
  const double extent = std::fabs(b - a);
  if (!std::isfinite(extent)) return 1;
  return static_cast<int>(std::clamp(std::lround(extent), 1L, 16384L));
}

}  // namespace

void KVView::DrawCopy(cairo_surface_t* target, double width, double height) {
  if (!HasRuntime()) return;
  int viewWidth = width_, viewHeight = height_;
  if (viewWidth <= 1 || viewHeight <= 1) setup_.window->ClientSize(&viewWidth, &viewHeight);
  {
    DrawingContext copy(target);
    // Smooth as on screen: a copy scaled or printed by another program
    // would otherwise show each slanted line as a staircase of pixels.
    copy.SetSmooth(true);
    // The font as stored now, as the next start would have it.
    copy.SetFont(FigureFontFromSettings(settings_));
    double w = 0, h = 0;
    copy.MeasureText(reinterpret_cast<const uint8_t*>("0"), 1, &w, &h);
    LiveContext live(*this, &copy);
    SetCopyParameters(&ScreenDrawingDevice, static_cast<int>(h) / 2);
    // The copy's resize and draw handlers run for it, and their failure is
    // said as the window's own would be: the picture is short of it.
    (void)ReportFailure(
        setup_.runtime->SetInstanceViewArea(address(), instance(), 0, 0.95 * viewWidth, 0, 0.95 * viewHeight));
    (void)ReportFailure(setup_.runtime->UpdateInstanceDisplay(address(), instance()));
    (void)ReportFailure(setup_.runtime->DrawSelectedSubplot(address(), instance(), 0, width, 0, height));
  }
  // The window's layout again, computed with the screen's parameters on a
  // context that outlives the call: the copy's is gone by now.
  {
    LiveContext live(*this);
    (void)ReportFailure(setup_.runtime->SetInstanceViewArea(address(), instance(), 0, viewWidth, 0, viewHeight));
    (void)ReportFailure(setup_.runtime->UpdateInstanceDisplay(address(), instance()));
  }
  setup_.window->RepaintLater();
}

void KVView::OnEditCopy() {
  double x0 = 0, x1 = 100, y0 = 0, y1 = 100;
  if (HasRuntime()) setup_.runtime->GetSelectionBounds(block(), instance(), &x0, &x1, &y0, &y1);
  const int width = PictureSide(x0, x1), height = PictureSide(y0, y1);
  const cairo_rectangle_t extents = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
  DrawCopy(recording, width, height);
  cairo_surface_flush(recording);
  // Without a runtime nothing is drawn, not even the background.
  RgbColour colour{};
  if (HasRuntime()) colour = GetBackgroundColour();
  const RgbColour* background = HasRuntime() ? &colour : nullptr;
  std::string svg = RecordingToSvg(recording, width, height, background);
  std::string png = RecordingToPng(recording, width, height, background);
  cairo_surface_destroy(recording);
  (void)setup_.window->PutPictureOnClipboard(std::move(svg), std::move(png));
}

void KVView::OnEditSelectAll() {
  if (!HasRuntime()) return;
  StatusCode result;
  {
    LiveContext live(*this);
    result = setup_.runtime->SelectAllSubplots(block(), instance(), true);
  }
  // The runtime drew the marks into the backing surface, unless it needs a
  // paint for them.
  if (result == kRepaintNeeded) {
    Repaint();
  } else {
    setup_.window->QueueDraw();
  }
}

void KVView::OnEditUndo() {
  if (!HasRuntime()) return;
  StatusCode result;
  {
    LiveContext live(*this);
    result = setup_.runtime->UndoInstanceChange(address(), instance());
    // The draw handlers ran on the values stepped back to.
    if (ReportFailure(result)) result = kRepaintNeeded;
  }
  if (result == kRepaintNeeded) setup_.window->RepaintLater();
}

void KVView::OnEditRedo() {
  if (!HasRuntime()) return;
  StatusCode result;
  {
    LiveContext live(*this);
    result = setup_.runtime->RedoInstanceChange(address(), instance());
    if (ReportFailure(result)) result = kRepaintNeeded;
  }
  if (result == kRepaintNeeded) setup_.window->RepaintLater();
}

bool KVView::CanSelectAll() { return HasRuntime() && setup_.runtime->InstanceHasFigures(block(), instance()); }
bool KVView::CanUndo() { return HasRuntime() && setup_.runtime->CanUndoInstanceChange(block(), instance()); }
bool KVView::CanRedo() { return HasRuntime() && setup_.runtime->CanRedoInstanceChange(block(), instance()); }

void KVView::OnFilePrint(bool preview) {
  setup_.window->Print(preview, [this](cairo_t* cr, double width, double height) { OnPrint(cr, width, height); });
  setup_.window->RepaintLater();
}

void KVView::OnPrint(cairo_t* cr, double width, double height) {
  // The runtime's view area becomes the page's: the next paint must set the
  // window's again, as after a size change.
  width_ = height_ = 1;
  if (!HasRuntime()) return;
  DrawingContext page(cairo_get_target(cr));
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  cairo_set_matrix(page.cairo(), &matrix);
  // Markers are sized in screen pixels: on paper they keep their size.
  page.SetUnitScale(kPrinterDotsPerInch / kScreenDotsPerInch);
  page.SetSmooth(true);
  // 10 points; set before the display is computed, so the layout measures
  // with the font it is drawn in.
  FontSpec font;
  font.family = "Arial";
  font.pixels = 10 * kPrinterDotsPerInch / 72;
  page.SetFont(font);
  LiveContext live(*this, &page, &PrinterDrawingDevice);
  setup_.runtime->InvalidateSubplotScales(block(), instance());
  // The page's handlers fail as the window's do: the status bar says so.
  (void)ReportFailure(setup_.runtime->SetInstanceViewArea(address(), instance(), 0, width, 0, height));
  (void)ReportFailure(setup_.runtime->UpdateInstanceDisplay(address(), instance()));
  setup_.runtime->InvalidateSubplotScales(block(), instance());
  (void)ReportPaintFailure(setup_.runtime->DrawInstance(block(), instance()));
  setup_.runtime->InvalidateSubplotScales(block(), instance());
}
