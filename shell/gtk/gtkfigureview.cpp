// The figure view's window in GTK: the frame's drawing area with its input
// mapped to the view (the implicit grab of a press is the capture, the
// middle button is Shift + left, wheel notches are 120), the cursors of the
// cursor resources, and the view's 20 ms timer.
#include <gtk/gtk.h>

#include <map>

#include "shell/figureview.h"
#include "shell/gtk/gtkcommon.h"
#include "shell/gtk/gui.h"
#include "shell/resources/resources.h"

namespace gui {

namespace {

// Cursor images are placed with their hot spot at the centre, 16 pixels in from each edge.
constexpr int kCursorSize = 32;

// The key code of an arrow key; 0 for any other key.
int32_t ArrowKeyCode(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return kKeyUp;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return kKeyDown;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return kKeyLeft;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return kKeyRight;
    default:
      return 0;
  }
}

// The view is fetched through view_ on every event, because it may be absent; each handler then
// does nothing and returns FALSE, so the event goes on unhandled.
class GtkFigureViewWindow final : public ViewWindow {
 public:
  GtkFigureViewWindow(FrameWindow& frame, std::function<KVView*()> view)
      : frame_(frame), area_(static_cast<GtkWidget*>(frame.ViewWidget())), view_(std::move(view)) {
    // A drawing area gets none of these events unless it asks for them; the smooth-scroll mask
    // makes fractional touchpad deltas arrive as GDK_SCROLL_SMOOTH.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK);
    gtk_widget_set_can_focus(area_, TRUE);
    // Keys reach the view without a click first.
    gtk_widget_grab_focus(area_);
    // Each handler's id is kept so the destructor can disconnect it; otherwise a later signal
    // would reach a destroyed this.
    Connect("button-press-event", G_CALLBACK(OnPress));
    Connect("button-release-event", G_CALLBACK(OnRelease));
    Connect("motion-notify-event", G_CALLBACK(OnMotion));
    Connect("scroll-event", G_CALLBACK(OnScroll));
    Connect("key-press-event", G_CALLBACK(OnKeyPress));
    Connect("key-release-event", G_CALLBACK(OnKeyRelease));
    Connect("popup-menu", G_CALLBACK(OnPopupMenu));
    // Each tick looks up the view again, so a tick with no view does nothing.
    timer_ = std::make_unique<Timer>(20, [this] {
      if (KVView* v = view_()) v->OnTimer();
    });
  }

  ~GtkFigureViewWindow() override {
    // The timer goes first, so no tick runs during teardown; the idle source is removed because
    // its data is this; the cursors are owned by the map.
    timer_.reset();
    for (gulong id : handlers_) g_signal_handler_disconnect(area_, id);
    if (repaintSource_ != 0) g_source_remove(repaintSource_);
    for (auto& [resource, cursor] : cursors_) g_object_unref(cursor);
  }

  void ClientSize(int* width, int* height) override {
    *width = gtk_widget_get_allocated_width(area_);
    *height = gtk_widget_get_allocated_height(area_);
  }

  // An image surface: the inverting focus rectangles of zoom and selection
  // boxes read back the pixels they draw over.
  cairo_surface_t* CreateBackingSurface(int width, int height) override {
    // RGB24 has no alpha channel, so every pixel read back is opaque.
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }

  void QueueDraw() override { gtk_widget_queue_draw(area_); }

  // Repeated calls before the loop is idle are merged into one repaint. The id is cleared before
  // Repaint runs, so a repaint that asks for another schedules a new one.
  void RepaintLater() override {
    if (repaintSource_ != 0) return;
    repaintSource_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkFigureViewWindow*>(data);
          self->repaintSource_ = 0;
          if (KVView* v = self->view_()) v->Repaint();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Nothing to do here, since the press's implicit grab already sends motion and release events to
  // the area while a button is held.
  void SetCapture(bool) override {}

  void SetStatusText(std::string_view text) override { frame_.SetStatusText(0, text); }
  void PaintStatusNow() override { frame_.PaintStatusNow(); }

  void SetCursor(int resource) override {
    GdkWindow* window = gtk_widget_get_window(area_);
    if (window == nullptr) return;
    // Before the area is realized it has no window, so the cursor is silently left unset.
    gdk_window_set_cursor(window, Cursor(resource));
  }

  // Fills x, y and shift from the pointer's position relative to the area. The result is true only
  // inside the allocated size; x and y are written even when it is false.
  bool PointerInView(double* x, double* y, bool* shift) override {
    GdkWindow* window = gtk_widget_get_window(area_);
    if (window == nullptr) return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return false;
    GdkModifierType mask = GdkModifierType(0);
    gdk_window_get_device_position_double(window, pointer, x, y, &mask);
    *shift = (mask & GDK_SHIFT_MASK) != 0;
    return *x >= 0 && *y >= 0 && *x < gtk_widget_get_allocated_width(area_) &&
           *y < gtk_widget_get_allocated_height(area_);
  }

  // The position is unused; the frame pops the menu up at the pointer.
  void ShowContextMenu(const MenuModel& menu, double, double) override { frame_.PopupMenu(menu); }

  bool PutPictureOnClipboard(std::string svg, std::string png) override {
    return gui::PutPictureOnClipboard(std::move(svg), std::move(png));
  }

  void Print(bool preview, const std::function<void(cairo_t*, double, double)>& drawPage) override {
    RunPrintOperation(preview, kPrinterDotsPerInch, drawPage);
  }

 private:
  void Connect(const char* signal, GCallback callback) {
    handlers_.push_back(g_signal_connect(area_, signal, callback, this));
  }

  // The cursor of a resource, made once; the standard arrow for 0 or a
  // resource without an image.
  GdkCursor* Cursor(int resource) {
    // A cursor is made once per resource and kept in cursors_, which owns it until the destructor.
    auto found = cursors_.find(resource);
    if (found != cursors_.end()) return found->second;
    GdkDisplay* display = gtk_widget_get_display(area_);
    GdkCursor* cursor = nullptr;
    // The image is looked up by name, so resource 5 reads "cursor5".
    std::span<const unsigned char> png = EmbeddedImage("cursor" + std::to_string(resource));
    if (GdkPixbuf* pixbuf = resource != 0 ? PixbufFromPng(png) : nullptr) {
      cursor = gdk_cursor_new_from_pixbuf(display, pixbuf, kCursorSize / 2, kCursorSize / 2);
      g_object_unref(pixbuf);
    }
    // The fallback arrow is cached too, so a resource without an image is looked up only once.
    if (cursor == nullptr) cursor = gdk_cursor_new_from_name(display, "default");
    cursors_[resource] = cursor;
    return cursor;
  }

  static gboolean OnPress(GtkWidget* widget, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<GtkFigureViewWindow*>(data);
    KVView* view = self->view_();
    // A double click also sends the presses it is made of.
    if (view == nullptr || e->type != GDK_BUTTON_PRESS) return FALSE;
    // Clicking takes the keyboard focus back into the view after it went elsewhere.
    gtk_widget_grab_focus(widget);
    const bool shift = (e->state & GDK_SHIFT_MASK) != 0;
    switch (e->button) {
      case 1:
        view->OnButtonDown(e->x, e->y, shift);
        return TRUE;
      case 2:
        view->OnMiddleButtonDown(e->x, e->y);
        return TRUE;
      case 3:
        view->OnContextMenu(e->x, e->y);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static gboolean OnRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    KVView* view = static_cast<GtkFigureViewWindow*>(data)->view_();
    if (view == nullptr) return FALSE;
    if (e->button == 1) {
      // For a release, the event's state still holds the modifiers as they were just before it.
      view->OnButtonUp((e->state & GDK_SHIFT_MASK) != 0);
      return TRUE;
    }
    if (e->button == 2) {
      view->OnMiddleButtonUp();
      return TRUE;
    }
    return FALSE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    KVView* view = static_cast<GtkFigureViewWindow*>(data)->view_();
    if (view == nullptr) return FALSE;
    // The button masks tell the view whether the move is a drag with the left or the middle
    // button.
    view->OnMouseMove(e->x, e->y, (e->state & GDK_BUTTON1_MASK) != 0, (e->state & GDK_BUTTON2_MASK) != 0,
                      (e->state & GDK_SHIFT_MASK) != 0);
    view->UpdateCursor();
    return TRUE;
  }

  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* self = static_cast<GtkFigureViewWindow*>(data);
    KVView* view = self->view_();
    if (view == nullptr) return FALSE;
    int delta = 0;
    // One notch is 120, up positive: a step up sends 120, a step down -120.
    if (e->direction == GDK_SCROLL_UP) {
      delta = 120;
    } else if (e->direction == GDK_SCROLL_DOWN) {
      delta = -120;
    } else if (e->direction == GDK_SCROLL_SMOOTH) {
      // Fractional deltas build up in wheel_, and nothing is sent while the whole delta it returns
      // is 0.
      delta = self->wheel_.Add(e->delta_y);
    }
    if (delta != 0) view->OnWheel(e->x, e->y, delta, (e->state & GDK_SHIFT_MASK) != 0);
    // TRUE even when the scroll was ignored, such as a sideways step, so it does not reach any
    // parent.
    return TRUE;
  }

  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer data) {
    KVView* view = static_cast<GtkFigureViewWindow*>(data)->view_();
    if (view == nullptr) return FALSE;
    gboolean handled = FALSE;
    // Arrows are handled before the character path, so keypad arrows never turn into characters.
    if (int32_t arrow = ArrowKeyCode(e->keyval); arrow != 0) {
      view->OnArrowKey(arrow);
      handled = TRUE;
    } else if ((e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
      // The runtime's keys are 16-bit characters.
      const guint32 c = gdk_keyval_to_unicode(e->keyval);
      // 'a' gives 0x61; keys without a character give 0, and characters above 0xFFFF are dropped.
      if (c != 0 && c <= 0xFFFF) handled = view->OnChar(static_cast<int32_t>(c)) ? TRUE : FALSE;
    }
    view->UpdateCursor();
    return handled;
  }

  // Releasing Shift changes the cursor.
  static gboolean OnKeyRelease(GtkWidget*, GdkEventKey*, gpointer data) {
    if (KVView* view = static_cast<GtkFigureViewWindow*>(data)->view_()) view->UpdateCursor();
    return FALSE;
  }

  // The menu key or Shift+F10: the context menu where the pointer is.
  static gboolean OnPopupMenu(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkFigureViewWindow*>(data);
    KVView* view = self->view_();
    if (view == nullptr) return FALSE;
    double x = 0, y = 0;
    bool shift = false;
    // With the pointer outside the view, the menu is requested at the view's top-left corner, (0,
    // 0).
    if (!self->PointerInView(&x, &y, &shift)) x = y = 0;
    view->OnContextMenu(x, y);
    return TRUE;
  }

  FrameWindow& frame_;
  GtkWidget* area_;
  std::function<KVView*()> view_;
  std::vector<gulong> handlers_;
  std::unique_ptr<Timer> timer_;
  guint repaintSource_ = 0;
  // Holds the fractional smooth-scroll remainder from one event to the next.
  WheelNotches wheel_;
  std::map<int, GdkCursor*> cursors_;
};

}  // namespace

// The window is bound to the frame's drawing area, so the frame must outlive it.
std::unique_ptr<ViewWindow> MakeFigureViewWindow(FrameWindow& frame, std::function<KVView*()> view) {
  return std::make_unique<GtkFigureViewWindow>(frame, std::move(view));
}

}  // namespace gui
