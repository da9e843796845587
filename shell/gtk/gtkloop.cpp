// The toolkit's start, the main loop, its deferred quit and repeating
// timers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/gui.h"

// The connection's own resource range; Xlib's public header hides it.
#include <X11/Xlibint.h>

namespace gui {

namespace {

XErrorHandler toolkitHandler = nullptr;

// Another client (a kill tool, the session's end) can destroy our window
// while requests on it are on their way. The server answers them with
// BadWindow or BadDrawable before the DestroyNotify that closes the program
// in order, and the toolkit's handler would end the process on them. Only
// errors on resources of this connection are taken here: the toolkit's
// traps rely on hearing of other clients' windows, and a trap installs the
// toolkit's handler while it is pushed. No request may be made here.
int OnXError(Display* display, XErrorEvent* error) {
  const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
  const bool ours = (error->resourceid & ~display->resource_mask) == display->resource_base;
  if (!gone || !ours) return toolkitHandler(display, error);
  char request[64] = "";
  XGetErrorDatabaseText(display, "XRequest", std::to_string(error->request_code).c_str(), "", request, sizeof request);
  g_debug("X request %d %s on 0x%lx failed (%s): the window was destroyed by another client", error->request_code,
          request, error->resourceid, error->error_code == BadWindow ? "BadWindow" : "BadDrawable");
  return 0;
}

}  // namespace

bool InitToolkit() {
  // Nothing here draws with OpenGL, and probing the display's GL visuals at
  // start loads the GL driver: hundreds of milliseconds before the first
  // paint. A value the user set is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // Once: installed again, the handler would pass errors on to itself.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default()) && toolkitHandler == nullptr)
    toolkitHandler = XSetErrorHandler(&OnXError);
  return true;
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
