// The application's dialogs on a real X server, reached through the menus
// by xdotool: the About window shows its picture and texts and any key
// ends it while the main window stays, and as a splash form it closes itself
// on its timer, a character key or its close box; the background colour chosen in the
// colour dialog is painted and stored, and Cancel leaves everything as it was;
// the font dialog stores its face and pixel height; page setup opens and
// closes over the main window.
#include "shell/appdialogs.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "graphics/device.h"
#include "shell/appcommands.h"
#include "shell/gtk/gui.h"
#include "shell/mainframe.h"
#include "shell/resources/resources.h"
#include "shell/shellhost.h"
#include "tests/gui/menudialogs.h"
#include "tests/gui/widgets.h"
#include "tests/shell/fakeruntime.h"

// Last: the X headers define names (None) that the test headers use.
#include <gdk/gdkx.h>

namespace {

unsigned long XidOf(GtkWindow* window) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))); }

// The first shown descendant of the type; for buttons, with the label.
GtkWidget* FindShownWidget(GtkWidget* widget, GType type, const char* label) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_mapped(widget)) {
    const char* text = label != nullptr && GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
    if (label == nullptr || (text != nullptr && std::string(text) == label)) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
    found = FindShownWidget(GTK_WIDGET(c->data), type, label);
  g_list_free(children);
  return found;
}

constexpr uint32_t Rgb(RgbColour c) { return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue; }

class AppDialogsTest : public MenuDialogTest {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("appdialogs_gui_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    settings_ = std::make_unique<SettingsStore>("appdialogs");
    SetBackgroundColour(ColourFromBkColor(kDefaultBkColor));

    host_ = std::make_unique<ShellHostObject>(runtime_, 1 << 20, 1 << 21, 0, 2);
    MainFrame::Setup setup;
    setup.host = host_.get();
    setup.router = &router_;
    setup.title = "Main";
    // The figure view's part: its area in the background colour.
    setup.drawView = [this](cairo_t* cr, int, int) {
      const RgbColour c = GetBackgroundColour();
      cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
      cairo_paint(cr);
      ++paints_;
    };
    frame_ = std::make_unique<MainFrame>(std::move(setup));

    AppCommands::Setup app = ToolkitAppCommandsSetup(*frame_, settings_.get());
    app.applicationAbout = [] { return AboutTexts{"Curve Lab", "", "Version 2.5\r\n\r\nbuilt today"}; };
    commands_ = std::make_unique<AppCommands>(std::move(app));
    commands_->RegisterCommands(router_);

    frame_->Open();
    ASSERT_TRUE(WaitUntil([this] { return Viewable(frame_->window().XWindowId()) && paints_ > 0; },
                          "the frame on the screen, its view painted"));
  }

  void TearDown() override {
    SetBackgroundColourChooser(nullptr, nullptr);
    commands_.reset();
    frame_.reset();
    settings_.reset();
    Settle();
    std::filesystem::remove_all(folder_);
  }

  // The view's colour in the middle of the main window.
  uint32_t ViewColour(const std::string& step) {
    int x, y, w, h;
    Geometry(frame_->window().XWindowId(), &x, &y, &w, &h);
    return Shoot(step).At(x + w / 2, y + h / 2);
  }

  std::filesystem::path folder_;
  std::unique_ptr<SettingsStore> settings_;
  FakeRuntime runtime_;
  std::unique_ptr<ShellHostObject> host_;
  CommandRouter router_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<AppCommands> commands_;
  int paints_ = 0;
};

TEST_F(AppDialogsTest, AboutShowsItsPictureAndTextsAndAKeyEndsItWhileTheMainWindowStays) {
  std::string title;
  int picturePixels = 0, headingInk = 0, blockInk = 0, blankInk = 0, width = 0, height = 0;
  WhenDialogOpens([&](GtkWindow* dialog) {
    title = gtk_window_get_title(dialog);
    // The painted area's place on the screen and its size.
    GtkWidget* area = FindWidget(GTK_WIDGET(dialog), GTK_TYPE_DRAWING_AREA);
    ASSERT_NE(area, nullptr);
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(area, GTK_WIDGET(dialog), 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(dialog)), &ox, &oy);
    x += ox, y += oy;
    width = gtk_widget_get_allocated_width(area);
    height = gtk_widget_get_allocated_height(area);
    // The 240 x 150 picture at (140, 10); the heading at 170 and the block
    // from 190, centred on x = 260; nothing between block and footer.
    const auto picture = [&](const Screenshot& s) {
      return s.Count(x + 140, y + 10, x + 380, y + 160, [](uint32_t c) { return (c & 0xFF) > 0x80 && c != 0xFFFFFF; });
    };
    const Screenshot shot = ShootUntil("about", [&](const Screenshot& s) {
      return picture(s) > 240 * 150 / 2 && s.Count(x + 180, y + 190, x + 340, y + 222, IsDark) > 40;
    });
    picturePixels = picture(shot);
    headingInk = shot.Count(x + 180, y + 170, x + 340, y + 186, IsDark);
    blockInk = shot.Count(x + 180, y + 190, x + 340, y + 222, IsDark);
    blankInk = shot.Count(x, y + 240, x + 520, y + 320, IsDark);
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dialog)), "key", "a"}), 0);
  });
  ChooseFromMenu("_Help", "_About This Application...", false);
  WaitForDialogToEnd();
  EXPECT_EQ(title, "About This Application");
  EXPECT_EQ(width, kAboutWidth);
  EXPECT_EQ(height, kAboutHeight);
  EXPECT_GT(picturePixels, 240 * 150 / 2);
  EXPECT_GT(headingInk, 20);
  EXPECT_GT(blockInk, 40);
  EXPECT_EQ(blankInk, 0);
  Settle();
  EXPECT_NE(frame_->window().XWindowId(), 0u);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(frame_->window().ToolkitWindow())));
  Shoot("after_about");
}

// The shown About window, null when there is none. The splash form is no
// modal dialog: the menus stay usable while it shows.
GtkWindow* ShownAboutWindow() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w != nullptr; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (title != nullptr && std::string(title) == "About This Application" &&
        gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_WINDOW(w->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(AppDialogsTest, TheSplashFormShowsWithoutALoopOfItsOwnAndClosesItselfOnItsTimer) {
  // Shown for a minute, longer than any wait here: a call that ran a loop of
  // its own until the timer would return with the window gone.
  gui::ShowAboutSplash(AboutTexts{"Curve Lab", "korvatil 0.1", "Version 2.5"}, EmbeddedImage("about"), 60000);
  GtkWindow* splash = ShownAboutWindow();
  ASSERT_NE(splash, nullptr) << "the call waited for the window";
  EXPECT_FALSE(gtk_window_get_modal(splash));
  g_object_add_weak_pointer(G_OBJECT(splash), reinterpret_cast<gpointer*>(&splash));

  GtkWidget* area = FindWidget(GTK_WIDGET(splash), GTK_TYPE_DRAWING_AREA);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_window(area) != nullptr && gtk_widget_is_drawable(area); }));
  int x = 0, y = 0;
  // The heading at 170 and the footer at 335, centred on x = 260.
  const Screenshot shot = ShootUntil("splash", [&](const Screenshot& s) {
    gdk_window_get_origin(gtk_widget_get_window(area), &x, &y);
    return s.Count(x + 180, y + 170, x + 340, y + 186, IsDark) > 20;
  });
  EXPECT_GT(shot.Count(x + 180, y + 170, x + 340, y + 186, IsDark), 20) << shot.path;
  EXPECT_GT(shot.Count(x + 180, y + 190, x + 340, y + 206, IsDark), 20) << shot.path;
  EXPECT_GT(shot.Count(x + 180, y + 335, x + 340, y + 351, IsDark), 20) << shot.path;
  ASSERT_NE(splash, nullptr) << "closed before its time";
  gtk_widget_destroy(GTK_WIDGET(splash));
  ASSERT_EQ(splash, nullptr);

  // A short time: the window's own timer closes it, never before its time.
  const auto start = std::chrono::steady_clock::now();
  gui::ShowAboutSplash(AboutTexts{"Curve Lab", "korvatil 0.1", "Version 2.5"}, EmbeddedImage("about"), 1500);
  splash = ShownAboutWindow();
  ASSERT_NE(splash, nullptr);
  g_object_add_weak_pointer(G_OBJECT(splash), reinterpret_cast<gpointer*>(&splash));
  ASSERT_TRUE(PumpUntil([&] { return splash == nullptr; })) << "the timer did not close it";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  Settle();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(frame_->window().ToolkitWindow())));
  Shoot("after_splash");
}

TEST_F(AppDialogsTest, TheSplashFormClosesOnACharacterKeyOrEscapeAndOtherwiseByItsCloseBox) {
  struct Case {
    const char* key;
    bool closes;
  };
  const Case kCases[] = {{"x", true}, {"Escape", true}, {"Right", false}, {"F5", false}, {"shift", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    gui::ShowAboutSplash(AboutTexts{"Curve Lab", "", ""}, EmbeddedImage("about"), 60000);
    GtkWindow* splash = ShownAboutWindow();
    ASSERT_NE(splash, nullptr);
    g_object_add_weak_pointer(G_OBJECT(splash), reinterpret_cast<gpointer*>(&splash));
    ASSERT_TRUE(WaitUntil([&] { return Viewable(GTK_WIDGET(splash)); }, "the splash on the screen"));
    const unsigned long xid = XidOf(splash);
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(xid), "key", c.key}), 0);
    if (c.closes) {
      EXPECT_TRUE(WaitUntil([&] { return splash == nullptr; }, "the key closed the splash"));
    } else {
      Settle();
      EXPECT_NE(splash, nullptr) << "the key closed the splash";
    }
    if (splash == nullptr) continue;
    RequestClose(xid);
    ASSERT_TRUE(PumpUntil([&] { return splash == nullptr; })) << "the close box did not close it";
  }
}

TEST_F(AppDialogsTest, ChosenBackgroundIsPaintedAndStoredAndCancelChangesNothing) {
  const uint32_t grey = Rgb(ColourFromBkColor(kDefaultBkColor));
  ASSERT_TRUE(PumpUntil([&] { return ViewColour("start") == grey; }));

  WhenDialogOpens([&](GtkWindow* dialog) {
    Shoot("colour_dialog");
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dialog)), "key", "Escape"}), 0);
  });
  ChooseFromMenu("F_igure", "_Background Color...", false);
  WaitForDialogToEnd();
  Settle();
  EXPECT_EQ(ViewColour("cancelled"), grey);
  EXPECT_EQ(settings_->GetInteger("BkColor", -7), -7);

  WhenDialogOpens([&](GtkWindow* dialog) {
    // The custom editor's hex field takes the colour as typed. Each step
    // waits for what the dialog shows, not for a time: a loaded machine
    // stretches every one.
    g_object_set(dialog, "show-editor", TRUE, nullptr);
    GtkWidget* entry = nullptr;
    PumpUntil([&] { return (entry = FindShownWidget(GTK_WIDGET(dialog), GTK_TYPE_ENTRY, nullptr)) != nullptr; });
    ASSERT_NE(entry, nullptr);
    GtkWidget* select = FindShownWidget(GTK_WIDGET(dialog), GTK_TYPE_BUTTON, "_Select");
    gtk_widget_grab_focus(entry);
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dialog)), "key", "ctrl+a", "type", "--delay", "30",
                       "#309060"}),
              0);
    EXPECT_TRUE(PumpUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "#309060"; }))
        << gtk_entry_get_text(GTK_ENTRY(entry));
    Shoot("colour_typed");
    // Tab applies the typed text; Select, focused as by further Tabs,
    // takes Enter.
    EXPECT_EQ(Xdotool({"key", "Tab"}), 0);
    EXPECT_TRUE(PumpUntil([&] {
      GdkRGBA c{};
      gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &c);
      return std::lround(c.red * 255) == 0x30 && std::lround(c.green * 255) == 0x90 &&
             std::lround(c.blue * 255) == 0x60;
    })) << "the typed colour was not applied";
    if (select != nullptr) gtk_widget_grab_focus(select);
    EXPECT_EQ(Xdotool({"key", "Return"}), 0);
  });
  ChooseFromMenu("F_igure", "_Background Color...", false);
  WaitForDialogToEnd();
  EXPECT_TRUE(PumpUntil([&] { return ViewColour("chosen") == 0x309060; }));
  EXPECT_EQ(settings_->GetInteger("BkColor", -7), 0x609030);
  SettingsStore reread("appdialogs");
  EXPECT_EQ(reread.GetInteger("BkColor", -7), 0x609030);
}

TEST_F(AppDialogsTest, FigureFontChosenInTheDialogIsStoredInPixelsAndCancelKeepsIt) {
  WhenDialogOpens([&](GtkWindow* dialog) {
    gtk_font_chooser_set_font(GTK_FONT_CHOOSER(dialog), "DejaVu Serif 18px");
    Settle();
    Shoot("font_picked");
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dialog)), "key", "Return"}), 0);
  });
  ChooseFromMenu("_Edit", "Figure _Font...", false);
  WaitForDialogToEnd();
  EXPECT_EQ(settings_->GetString("FigFontName", ""), "DejaVu Serif");
  EXPECT_EQ(settings_->GetInteger("FigFontSize", 0), -18);

  std::string offered;
  WhenDialogOpens([&](GtkWindow* dialog) {
    gchar* font = gtk_font_chooser_get_font(GTK_FONT_CHOOSER(dialog));
    offered = font != nullptr ? font : "";
    g_free(font);
    gtk_font_chooser_set_font(GTK_FONT_CHOOSER(dialog), "DejaVu Sans Mono 30px");
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dialog)), "key", "Escape"}), 0);
  });
  ChooseFromMenu("_Edit", "Figure _Font...", false);
  WaitForDialogToEnd();
  EXPECT_EQ(offered.rfind("DejaVu Serif", 0), 0u) << offered;
  SettingsStore reread("appdialogs");
  EXPECT_EQ(reread.GetString("FigFontName", ""), "DejaVu Serif");
  EXPECT_EQ(reread.GetInteger("FigFontSize", 0), -18);
}

TEST_F(AppDialogsTest, PageSetupOpensFromTheFileMenuAndEscapeReturnsToTheMainWindow) {
  std::string title;
  WhenDialogOpens([&](GtkWindow* dialog) {
    title = gtk_window_get_title(dialog) != nullptr ? gtk_window_get_title(dialog) : "";
    Shoot("page_setup");
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dialog)), "key", "Escape"}), 0);
  });
  ChooseFromMenu("_File", "Page Setup...", false);
  WaitForDialogToEnd();
  EXPECT_EQ(title, "Page Setup");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(frame_->window().ToolkitWindow())));
}

}  // namespace
