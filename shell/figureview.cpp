// The figure view's reactions to the runtime's answers, and the backing
// surface it renders into.
#include "shell/figureview.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "shell/resources/resources.h"
#include "shell/utf8text.h"

namespace {

// Answers of the entries the view reacts to.
constexpr StatusCode kRepaint = 10201;
constexpr StatusCode kSkipped = 10203;
constexpr StatusCode kUnhandled = 10200;

// Cursor resource by cursor kind 0-14; 0 is the standard arrow.
constexpr std::array<int, 15> kCursorResources = {0, 150, 153, 154, 155, 156, 151, 152,
                                                  0, 159, 159, 158, 157, 160, 161};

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
    name = settings->GetString("FigFontName", name);
    size = settings->GetInteger("FigFontSize", size);
  }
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

// A device context for one runtime call, over the backing surface (the
// resting context while there is none). Afterwards the runtime gets back the
// context it held before: the outer call's during a nested paint, else the
// resting one, so that it never keeps a context that is gone.
class KVView::LiveContext {
 public:
  explicit LiveContext(KVView& view) : view_(view), previous_(view.context_) {
    DrawingContext* drawing = view.resting_.get();
    if (view.backing_ != nullptr) {
      own_ = std::make_unique<DrawingContext>(view.backing_);
      own_->SetFont(view.font_);
      drawing = own_.get();
    }
    drawing_ = drawing;
    PrepareScreenDevice(nullptr, drawing);
    RuntimeBlock* block = view.setup_.host->runtime();
    view.setup_.runtime->SetDrawingDevice(block, &ScreenDrawingDevice);
    view.setup_.runtime->SetDeviceContext(block, drawing);
    view.context_ = drawing;
  }
  ~LiveContext() {
    view_.context_ = previous_;
    // The block may have moved during the call: ask the host again.
    if (RuntimeBlock* block = view_.setup_.host->runtime()) view_.setup_.runtime->SetDeviceContext(block, previous_);
  }
  LiveContext(const LiveContext&) = delete;
  LiveContext& operator=(const LiveContext&) = delete;

  DrawingContext& drawing() { return *drawing_; }

 private:
  KVView& view_;
  void* previous_;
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
  font_ = FigureFontFromSettings(settings);
  resting_->SetFont(font_);
  SetDefaultDeviceFont(&font_);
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
      (void)setup_.runtime->SetInstanceViewArea(address(), instance(), 0, width, 0, height);
      // The draw handlers run here, with the context to measure on.
      (void)setup_.runtime->UpdateInstanceDisplay(address(), instance());
    }
    // The window colour under everything; the figure's own background is
    // the device's to draw.
    live.drawing().FillRect(0, 0, width, height, RgbColour{255, 255, 255});
    setup_.runtime->DrawInstance(setup_.host->runtime(), instance());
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
  setup_.window->SetStatusText(NormaliseRuntimeText(std::string_view(text, static_cast<size_t>(n))));
}

void KVView::OnButtonDown(double x, double y, bool shift) {
  StatusCode result = kUnhandled;
  if (HasRuntime()) {
    LiveContext live(*this);
    result = setup_.runtime->HandleMouseDown(address(), instance(), x, y, shift ? 1 : 0);
  }
  captured_ = result == 0 || result == kRepaint;
  if (result != 0) Repaint();
  if (captured_) setup_.window->SetCapture(true);
}

void KVView::OnMouseMove(double x, double y, bool leftHeld, bool middleHeld, bool shift) {
  if (middleHeld) {
    leftHeld = true;
    shift = true;
  }
  if (!HasRuntime()) {
    // As if every entry answered 10200.
    if (captured_) {
      captured_ = false;
      setup_.window->SetCapture(false);
      Repaint();
    } else {
      setup_.window->SetStatusText("");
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
    }
    if (result == kSkipped) return;
    if (result == 0 || result == kRepaint) {
      ShowStatus(status_, length);
      setup_.window->PaintStatusNow();
    } else {
      captured_ = false;
      setup_.window->SetCapture(false);
    }
    if (result != 0) Repaint();
    return;
  }
  StatusCode result;
  {
    LiveContext live(*this);
    result =
        setup_.runtime->HandleMouseOver(address(), instance(), x, y, shift ? 1 : 0, status_, kStatusCapacity, &length);
  }
  if (result == kRepaint) Repaint();
  if (result == 0 || result == kRepaint) {
    ShowStatus(status_, length);
  } else {
    setup_.window->SetStatusText("");
  }
  if (captured_) {
    captured_ = false;
    setup_.window->SetCapture(false);
  }
}

void KVView::OnButtonUp(bool shift) {
  if (!captured_) return;
  StatusCode result = kUnhandled;
  if (HasRuntime()) {
    LiveContext live(*this);
    result = setup_.runtime->HandleMouseUp(address(), instance(), shift ? 1 : 0);
  }
  captured_ = false;
  if (result != 0) Repaint();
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
  }
  if (result == kRepaint) Repaint();
  if (result == 0 || result == kRepaint) {
    ShowStatus(status_, length);
  } else {
    setup_.window->SetStatusText("");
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
  StatusCode result;
  {
    LiveContext live(*this);
    result = setup_.runtime->HandleKeyInput(address(), instance(), key);
  }
  if (result == kRepaint) setup_.window->RepaintLater();
}

bool KVView::OnChar(int32_t character) {
  StatusCode result = setup_.host->creationStatus();
  if (HasRuntime()) {
    LiveContext live(*this);
    result = setup_.runtime->HandleKeyInput(address(), instance(), character);
  }
  if (result == kRepaint) setup_.window->RepaintLater();
  return result == 0 || result == kRepaint;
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
  }
  if (result == kRepaint) Repaint();
}
