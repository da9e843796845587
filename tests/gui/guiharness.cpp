// The harness's X server, loop, child processes and screenshots.
#include "tests/gui/guiharness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/gtk/gui.h"

pid_t GuiTest::server_ = 0;

namespace {

using Clock = std::chrono::steady_clock;

// Starts Xvfb on a display it chooses itself; the display's name, or empty
// with what the server wrote.
std::string StartServer(pid_t* pid, std::string* output) {
  // The server writes to a file of its own, not to the test's output, which
  // ctest reads until every holder of it has closed it. Read only when the
  // server did not start, so it is unlinked at once.
  char path[] = "/tmp/rvo-xvfb-XXXXXX";
  const int log = mkstemp(path);
  if (log < 0) return {};
  unlink(path);
  int fds[2];
  if (pipe(fds) != 0) {
    close(log);
    return {};
  }
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    // The server ends with the test, however it ends: a server left behind
    // holds its display and lock file for the next test. The signal comes
    // when the forking thread ends, here the main one; the parent may have
    // gone before the request was made.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    // Nor does it keep any other descriptor of ours, a pipe someone waits
    // on included: only its output and the display's pipe, as 3.
    if (dup2(log, 1) < 0 || dup2(log, 2) < 0 || dup2(fds[1], 3) < 0) _exit(127);
    close_range(4, ~0U, 0);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    char buffer[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(log, buffer, sizeof buffer, at)) > 0; at += n) output->append(buffer, n);
  }
  close(log);
  *pid = child;
  return number.empty() ? std::string() : ":" + number;
}

}  // namespace

void GuiTest::SetUpTestSuite() {
  std::string output;
  std::string display = StartServer(&server_, &output);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start:\n" << output;
  setenv("DISPLAY", display.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  // No accessibility bus or settings daemon on a bare test server.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // As the program starts the toolkit, with its handling of X errors.
  ASSERT_TRUE(gui::InitToolkit()) << "GTK cannot open " << display;
  std::filesystem::create_directories(RVO_SCREENSHOT_DIR);
}

void GuiTest::TearDownTestSuite() {
  // The display stays open in GDK; the server goes with the process, so
  // nothing after this test touches it.
  if (server_ > 0) {
    gdk_display_flush(gdk_display_get_default());
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
    server_ = 0;
  }
}

bool GuiTest::PumpUntil(const std::function<bool()>& test, int milliseconds) {
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!test()) {
    if (Clock::now() >= end) return test();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

::testing::AssertionResult GuiTest::WaitUntil(const std::function<bool()>& test, const std::string& what,
                                              int milliseconds) {
  if (PumpUntil(test, milliseconds)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "never happened within " << milliseconds << " ms: " << what;
}

void GuiTest::Settle() {
  GdkDisplay* display = gdk_display_get_default();
  // Bounded by turns, not by time: a source that is ready at every turn
  // (a repeating idle) must not hold the test.
  for (int round = 0; round < 100; ++round) {
    gdk_display_sync(display);
    if (!g_main_context_pending(nullptr)) return;
    for (int turn = 0; turn < 1000 && g_main_context_pending(nullptr); ++turn) g_main_context_iteration(nullptr, FALSE);
  }
}

bool GuiTest::Viewable(unsigned long xid) {
  if (xid == 0) return false;
  GdkDisplay* display = gdk_display_get_default();
  XWindowAttributes a{};
  // A window destroyed meanwhile is not shown, not an error.
  gdk_x11_display_error_trap_push(display);
  const Status got = XGetWindowAttributes(gdk_x11_display_get_xdisplay(display), xid, &a);
  gdk_x11_display_error_trap_pop_ignored(display);
  return got != 0 && a.map_state == IsViewable;
}

bool GuiTest::Viewable(GtkWidget* window) {
  GdkWindow* own = gtk_widget_get_window(window);
  return own != nullptr && Viewable(gdk_x11_window_get_xid(own));
}

uint32_t GuiTest::ServerTime() {
  // A window of the harness's own, unknown to the toolkit: a change of its
  // property comes back stamped with the server's time.
  static Display* owner = nullptr;
  static Window clock = 0;
  Display* display = gdk_x11_get_default_xdisplay();
  if (owner != display) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    clock = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                          CWEventMask, &attributes);
    owner = display;
  }
  const Atom stamp = XInternAtom(display, "RVO_TEST_CLOCK", False);
  XChangeProperty(display, clock, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, clock, PropertyChangeMask, &event);
  return static_cast<uint32_t>(event.xproperty.time);
}

::testing::AssertionResult GuiTest::WaitForMenuItem(const char* label, uint32_t openedAt, ScreenBox* box) {
  constexpr uint32_t kQuickRelease = 500;
  ScreenBox found;
  const char* missing = "";
  const auto ready = [&] {
    GtkWidget* item = FindShownMenuItem(label, &found);
    GtkWidget* menu = item != nullptr ? gtk_widget_get_ancestor(item, GTK_TYPE_MENU) : nullptr;
    if (item == nullptr) {
      missing = "not shown";
    } else if (menu == nullptr) {
      missing = "in no menu";
    } else if (!gtk_widget_has_grab(menu)) {
      missing = "its menu holds no grab";
    } else if (!Viewable(gtk_widget_get_toplevel(menu))) {
      missing = "its menu is not on the screen";
    } else if (openedAt != 0 && ServerTime() - openedAt <= kQuickRelease) {
      missing = "the opening press is too recent";
    } else {
      return true;
    }
    return false;
  };
  ::testing::AssertionResult result = WaitUntil(ready, std::string("the menu item \"") + label + "\" takes input");
  if (!result) result << " (" << missing << ")";
  if (box != nullptr) *box = found;
  return result;
}

void GuiTest::Pump(int milliseconds) {
  PumpUntil([] { return false; }, milliseconds);
}

pid_t GuiTest::StartXdotool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = "xdotool";
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    execvp("xdotool", argv.data());
    _exit(127);
  }
  return child;
}

int GuiTest::WaitChild(pid_t pid) {
  int status = -1;
  PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string GuiTest::ReadClipboard(const std::vector<std::string>& args) {
  char path[] = "/tmp/rvo-clipboard-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  std::vector<std::string> copy = args;
  std::string program = RVO_CLIPBOARD_READER;
  std::vector<char*> argv = {program.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A file, not a pipe: a picture outgrows a pipe's buffer while the reader
  // is only waited for.
  pid_t child = fork();
  if (child == 0) {
    dup2(fd, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fd);
  const int status = WaitChild(child);
  std::ifstream in(path, std::ios::binary);
  std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return status == 0 ? read : std::string();
}

int GuiTest::Xdotool(const std::vector<std::string>& args) { return WaitChild(StartXdotool(args)); }

int Screenshot::Count(int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& test) const {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) n += test(At(x, y));
  return n;
}

bool Screenshot::Find(uint32_t colour, int* x, int* y) const {
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i)
      if (At(i, j) == colour) {
        *x = i;
        *y = j;
        return true;
      }
  return false;
}

std::string GuiTest::PathFor(const std::string& step) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "gui";
  return std::string(RVO_SCREENSHOT_DIR) + "/" + name + "_" + step + ".png";
}

Screenshot GuiTest::Grab() {
  Screenshot shot;
  gdk_display_sync(gdk_display_get_default());
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (pixbuf == nullptr) return shot;
  shot.width = gdk_pixbuf_get_width(pixbuf);
  shot.height = gdk_pixbuf_get_height(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const guchar* p = data + y * stride + x * channels;
      shot.pixels[static_cast<size_t>(y) * shot.width + x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
  g_object_unref(pixbuf);
  return shot;
}

// Saved through Cairo, as the shots taken off the loop's thread are.
static void SavePng(Screenshot& shot, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, shot.width, shot.height);
  unsigned char* out = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) *reinterpret_cast<uint32_t*>(out + y * stride + x * 4) = shot.At(x, y);
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  shot.path = path;
  std::printf("screenshot: %s\n", path.c_str());
}

Screenshot GuiTest::Shoot(const std::string& step) {
  Screenshot shot = Grab();
  if (shot.width > 0) SavePng(shot, PathFor(step));
  return shot;
}

Screenshot GuiTest::ShootUntil(const std::string& step, const std::function<bool(const Screenshot&)>& ready,
                               int milliseconds) {
  auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  Screenshot shot = Grab();
  while (shot.width > 0 && !ready(shot) && Clock::now() < end) {
    Pump(50);
    shot = Grab();
  }
  if (shot.width > 0) SavePng(shot, PathFor(step));
  return shot;
}

Screenshot GuiTest::ShootFromThread(const std::string& step, const std::function<bool(const Screenshot&)>& ready,
                                    int milliseconds) {
  Screenshot shot;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return shot;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) break;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        shot.pixels[static_cast<size_t>(y) * shot.width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    if (ready(shot) || Clock::now() >= end) break;
    // This thread has no loop to turn: the held one owns it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (shot.width > 0) SavePng(shot, PathFor(step));
  XCloseDisplay(display);
  return shot;
}

void GuiTest::RequestClose(unsigned long xid) {
  Display* display = gdk_x11_get_default_xdisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, xid, False, NoEventMask, &event);
  XFlush(display);
}

void GuiTest::Geometry(unsigned long xid, int* x, int* y, int* width, int* height) {
  Display* display = gdk_x11_get_default_xdisplay();
  XSync(display, False);
  XWindowAttributes a;
  XGetWindowAttributes(display, xid, &a);
  Window child;
  XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, x, y, &child);
  *width = a.width;
  *height = a.height;
}
