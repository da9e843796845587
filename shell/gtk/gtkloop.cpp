// The main loop, its deferred quit and repeating timers.
#include <gtk/gtk.h>

#include "shell/gtk/gui.h"

namespace gui {

bool InitToolkit() {
  // Nothing here draws with OpenGL, and probing the display's GL visuals at
  // start loads the GL driver: hundreds of milliseconds before the first
  // paint. A value the user set is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

void RunMainLoop() { gtk_main(); }

void QuitMainLoopLater() {
  g_idle_add(
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// GLib sets the next expiry from the end of each dispatch, so a late tick is
// followed by one interval, not by a burst of the ticks it missed.
Timer::Timer(unsigned milliseconds, std::function<void()> tick) : tick_(std::move(tick)) {
  source_ = g_timeout_add(milliseconds, reinterpret_cast<GSourceFunc>(&Timer::Fire), this);
}

Timer::~Timer() {
  if (source_ != 0) g_source_remove(source_);
}

int Timer::Fire(void* self) {
  static_cast<Timer*>(self)->tick_();
  return G_SOURCE_CONTINUE;
}

Rect PrimaryWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return Rect{0, 0, 1024, 768};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{area.x, area.y, area.x + area.width, area.y + area.height};
}

}  // namespace gui
