// Copy, print and the figure font on a real X server, over the linked runtime
// and the demonstration application, each command chosen from the menus by
// xdotool: the picture another X client reads back from the clipboard, the
// window's layout after Copy, a printed one-page PDF and the one the
// previewer is given, the chosen font in Copy; and the Edit commands of a
// host without a runtime.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "corelib/corelib.h"
#include "graphics/device.h"
#include "shell/appcommands.h"
#include "shell/appdialogs.h"
#include "shell/document.h"
#include "shell/documentwindows.h"
#include "shell/figureview.h"
#include "shell/mainframe.h"
#include "shell/resources/resources.h"
#include "shell/runtimeapi.h"
#include "tests/gui/menudialogs.h"
#include "tests/gui/widgets.h"
#include "tests/runtime/demoimage.h"
#include "tests/shell/containerbytes.h"
#include "tests/shell/fakefigureruntime.h"
#include "tests/shell/fakeruntime.h"
#include "tools/consolenatives.h"

// Last: the X headers define names (None) that the test headers use.
#include <gdk/gdkx.h>

namespace {

// Gives the X id of a window that is already realized, so that xdotool's windowfocus can target
// the dialog that the test drives.
unsigned long XidOf(GtkWindow* window) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))); }

// Joins eight device fields with single spaces, in this order: left, right, top and bottom margin,
// pixels per unit x and y, cell width and height. Because "%g" drops trailing zeros, margins of 5,
// 0.5, 2, 2, scales of 1, 1 and cells of 8, 8 give "5 0.5 2 2 1 1 8 8", the exact string the tests
// compare.
std::string Params(const DrawingDevice& d) {
  std::string text;
  for (double v : {d.marginLeft, d.marginRight, d.marginTop, d.marginBottom, d.pixelsPerUnitX, d.pixelsPerUnitY,
                   d.cellWidth, d.cellHeight}) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", v);
    if (!text.empty()) text += ' ';
    text += number;
  }
  return text;
}

// The linked runtime, noting the screen device's parameters at each
// drawing of the instance and of the copy, and the view areas given.
class NotingViewRuntime final : public LinkedViewRuntime {
 public:
  // Each string holds only the most recent snapshot and is overwritten on every draw. A test
  // clears atDraw so that a non-empty value proves a draw happened after that point.
  std::string atDraw, atCopy;
  // Every view area in call order as {x0, x1, y0, y1}, so that a test can read the first one set
  // (the printed page) and the last one (the window's again).
  std::vector<std::vector<double>> areas;
  // Notes the area and then passes it on unchanged, so the view behaves as it would without the
  // noting.
  StatusCode SetInstanceViewArea(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                 double y1) override {
    areas.push_back({x0, x1, y0, y1});
    return LinkedViewRuntime::SetInstanceViewArea(pp, instance, x0, x1, y0, y1);
  }
  // Takes the snapshot before delegating, so it shows the parameters in force when the draw
  // starts.
  StatusCode DrawInstance(RuntimeBlock* block, int32_t instance) override {
    atDraw = Params(ScreenDrawingDevice);
    return LinkedViewRuntime::DrawInstance(block, instance);
  }
  // Records the screen device's parameters as they stand when the copy is drawn; the tests match
  // them against the window's values at its next draw.
  StatusCode DrawSelectedSubplot(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0,
                                 double y1) override {
    atCopy = Params(ScreenDrawingDevice);
    return LinkedViewRuntime::DrawSelectedSubplot(pp, instance, x0, x1, y0, y1);
  }
};

// Writes the PNG bytes to a per-process temporary file because cairo loads PNGs from a path. Both
// sizes stay 0 when the bytes don't decode, for example when the clipboard gave nothing.
void PngSize(const std::string& png, int* width, int* height) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("picture_" + std::to_string(getpid()) + ".png");
  // The temporary stream is flushed and closed at the end of this statement, before cairo reads
  // the file.
  std::ofstream(file, std::ios::binary) << png;
  // On failure cairo returns an error surface instead of null, so the status is checked and the
  // surface is still destroyed.
  cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
  *width = *height = 0;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    *width = cairo_image_surface_get_width(image);
    *height = cairo_image_surface_get_height(image);
  }
  cairo_surface_destroy(image);
  std::filesystem::remove(file);
}

// The SVG's width and height in points; -1 when absent.
void SvgSize(const std::string& svg, double* width, double* height) {
  std::smatch m;
  *width = *height = -1;
  // Width must come before height, both in points: width="75pt" height="75pt" gives 75 and 75. Any
  // other order or unit leaves -1, which fails the size checks.
  if (std::regex_search(svg, m, std::regex("<svg[^>]*width=\"([0-9.]+)pt\" height=\"([0-9.]+)pt\""))) {
    *width = std::stod(m[1]);
    *height = std::stod(m[2]);
  }
}

class CopyPrintTest : public MenuDialogTest {
 protected:
  // Each process gets a fresh folder. XDG_CONFIG_HOME is set before the "copyprint" store is made,
  // and the folder is removed at tear-down.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("copyprint_gui_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    settings_ = std::make_unique<SettingsStore>("copyprint");
  }

  // Tears down in dependency order: the view is detached from the windows before it dies, and the
  // view goes before its window. The host's status bar is cleared before the frame is destroyed,
  // because host_ outlives frame_ as a member. Settle lets pending toolkit events run before the
  // settings and the folder go.
  void TearDown() override {
    SetBackgroundColourChooser(nullptr, nullptr);
    if (windows_) windows_->SetFigureView(nullptr);
    view_.reset();
    viewWindow_.reset();
    commands_.reset();
    doc_.reset();
    windows_.reset();
    if (host_) host_->SetStatusBar(nullptr);
    frame_.reset();
    Settle();
    settings_.reset();
    std::filesystem::remove_all(folder_);
  }

  // The main frame with the view, the document and the application's
  // commands; the demonstration application when withRuntime, else a host
  // whose runtime could not be made.
  void Open(bool withRuntime) {
    if (withRuntime) {
      host_ = std::make_unique<ShellHostObject>(linked_, 4 << 20, 64 << 20, 0, 2);
    } else {
      // The failed creation status is what leaves host_->runtime() null, which the last test
      // asserts.
      boot_.createStatus = kInitError;
      host_ = std::make_unique<ShellHostObject>(boot_, 1 << 20, 1 << 21, 0, 2);
    }
    MainFrame::Setup setup;
    setup.host = host_.get();
    setup.router = &router_;
    setup.title = "Copy and print test";
    // Counts every paint, even while view_ is null; Open and the tests wait on this counter.
    setup.drawView = [this](cairo_t* cr, int width, int height) {
      if (view_) view_->OnDrawSignal(cr, width, height);
      ++paints_;
    };
    setup.renderView = [this] {
      if (view_) view_->Repaint();
    };
    frame_ = std::make_unique<MainFrame>(std::move(setup));
    host_->SetStatusBar(frame_.get());
    if (withRuntime) {
      // The core library and the host natives go in only when there is a runtime to install them
      // into.
      ASSERT_EQ(InstallCoreLibrary(RuntimeEngine(host_->runtime()), GetCoreLibraryTable()), kOk);
      ASSERT_EQ(host_->InstallHostNatives({DesktopConsoleHooks(), &ReadSourceFile, frame_.get(), true}), kOk);
    }
    windows_ = std::make_unique<FrameDocumentWindows>(*frame_);
    doc_ = std::make_unique<KVDoc>(*host_, figures_, *windows_, nullptr, nullptr);
    // The callback looks up view_ at call time, because the view is made after its window.
    viewWindow_ = gui::MakeFigureViewWindow(frame_->window(), [this] { return view_.get(); });
    FigureViewSetup view;
    view.host = host_.get();
    view.runtime = &viewRuntime_;
    view.window = viewWindow_.get();
    // Read at each call, so the view follows the instance the document holds once the application
    // is loaded.
    view.instance = [this] { return doc_->instanceId(); };
    view_ = std::make_unique<KVView>(std::move(view));
    view_->OnCreate(settings_.get());
    view_->RegisterCommands(router_);
    doc_->RegisterCommands(router_);
    windows_->SetFigureView(view_.get());
    AppCommands::Setup app = ToolkitAppCommandsSetup(*frame_, settings_.get());
    // The font the dialog chooses goes straight to the view; the font test checks view_->font()
    // afterwards.
    app.applyFigureFont = [this](const FigureFont& font) {
      view_->SetFigureFont(FigureFontSpec(font.name, font.size));
    };
    commands_ = std::make_unique<AppCommands>(std::move(app));
    commands_->RegisterCommands(router_);

    frame_->Open();
    // Later menu clicks and screenshots need the frame mapped and drawn.
    ASSERT_TRUE(WaitUntil([this] { return Viewable(frame_->window().XWindowId()) && paints_ > 0; },
                          "the frame on the screen, its view painted"));
    if (!withRuntime) return;
    DemoLayout demo;
    const std::vector<uint8_t> bytes = BuildContainer("EXE", "Application: demo", DemoImage(&demo, true));
    const std::filesystem::path path = folder_ / "demo.exe";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_TRUE(doc_->LoadEmbeddedApplication(path.c_str()));
    // The application came after the view's first paint.
    const int painted = paints_;
    view_->ForgetSize();
    view_->Repaint();
    ASSERT_TRUE(WaitUntil([&] { return paints_ > painted; }, "the view painted the application"));
  }

  // What another X client reads from the clipboard: "targets", or the bytes
  // of one target; empty when it reads nothing.
  static std::string Read(const std::string& what) {
    // The reader prints targets one per line, which is why callers search for "image/png\n".
    return what == "targets" ? ReadClipboard({"targets"}) : ReadClipboard({"get", what});
  }

  // The four outputs come in x0, x1, y0, y1 order, so b[1]-b[0] is the width and b[3]-b[2] the
  // height.
  void Bounds(double b[4]) { GetSelectionBounds(host_->runtime(), doc_->instanceId(), &b[0], &b[1], &b[2], &b[3]); }
  // Points into the runtime's record. Callers copy the four values into a vector before acting, so
  // they can compare them later.
  const double* ViewArea() { return FindInstanceRecord(host_->runtime(), doc_->instanceId())->box; }
  // The view area's pixels on the screen.
  Screenshot ShootView(const std::string& step, ScreenBox* box) {
    auto* area = static_cast<GtkWidget*>(frame_->window().ViewWidget());
    gdk_window_get_origin(gtk_widget_get_window(area), &box->x, &box->y);
    GtkAllocation a;
    gtk_widget_get_allocation(area, &a);
    // Turns the box into screen coordinates, the same coordinates that Screenshot::At takes in the
    // pixel comparison.
    box->x += a.x, box->y += a.y, box->width = a.width, box->height = a.height;
    return Shoot(step);
  }

  std::filesystem::path folder_;
  std::unique_ptr<SettingsStore> settings_;
  // Declared before host_, so it is destroyed after the host that uses it.
  LinkedRuntime linked_;
  FakeRuntime boot_;
  LinkedFigureRuntime figures_;
  // The view runs through this noting runtime, so each test can read what was drawn and which
  // areas were set.
  NotingViewRuntime viewRuntime_;
  std::unique_ptr<ShellHostObject> host_;
  CommandRouter router_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<FrameDocumentWindows> windows_;
  std::unique_ptr<KVDoc> doc_;
  std::unique_ptr<ViewWindow> viewWindow_;
  std::unique_ptr<KVView> view_;
  std::unique_ptr<AppCommands> commands_;
  int paints_ = 0;
};

TEST_F(CopyPrintTest, CopyOffersSvgAndPngOfTheLayoutThenOfTheOneSelectedSubplot) {
  Open(true);
  double layout[4];
  Bounds(layout);
  ChooseFromMenu("_Edit", "_Copy");
  const std::string targets = Read("targets");
  EXPECT_NE(targets.find("image/svg+xml\n"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/png\n"), std::string::npos) << targets;
  int w = 0, h = 0;
  PngSize(Read("image/png"), &w, &h);
  EXPECT_EQ(w, std::lround(layout[1] - layout[0]));
  EXPECT_EQ(h, std::lround(layout[3] - layout[2]));
  double sw = 0, sh = 0;
  SvgSize(Read("image/svg+xml"), &sw, &sh);
  // An SVG in points is its pixel size times 72/96: a layout 400 pixels wide becomes 300 pt.
  EXPECT_DOUBLE_EQ(sw, w * 0.75);
  EXPECT_DOUBLE_EQ(sh, h * 0.75);

  // Two subplots side by side: with both selected the layout is copied,
  // with one its own rectangle.
  ASSERT_EQ(SetSubplotGrid(host_->runtimeAddress(), doc_->instanceId(), 1, 2), kOk);
  view_->Repaint();
  ChooseFromMenu("_Edit", "Select _All");
  // Mask 3 has bits 0 and 1 set, one for each of the two subplots.
  ASSERT_EQ(FindInstanceRecord(host_->runtime(), doc_->instanceId())->selection, 3u);
  ChooseFromMenu("_Edit", "_Copy");
  PngSize(Read("image/png"), &w, &h);
  EXPECT_EQ(w, std::lround(layout[1] - layout[0]));
  EXPECT_EQ(h, std::lround(layout[3] - layout[2]));

  // Mask 2 keeps only bit 1, the second subplot, which is why its bounds are compared with
  // subplots[1].
  ASSERT_EQ(SetSelectionMask(host_->runtime(), doc_->instanceId(), 2u, false), kOk);
  double subplot[4];
  Bounds(subplot);
  const double* rect = FindInstanceRecord(host_->runtime(), doc_->instanceId())->subplots[1].subplotRect;
  ASSERT_EQ(std::vector<double>(subplot, subplot + 4), std::vector<double>(rect, rect + 4)) << "the subplot selected";
  // The subplot must be strictly narrower, so the width check tells it apart from the whole
  // layout.
  ASSERT_LT(subplot[1] - subplot[0], layout[1] - layout[0]);
  ChooseFromMenu("_Edit", "_Copy");
  PngSize(Read("image/png"), &w, &h);
  EXPECT_EQ(w, std::lround(subplot[1] - subplot[0]));
  EXPECT_EQ(h, std::lround(subplot[3] - subplot[2]));
  SvgSize(Read("image/svg+xml"), &sw, &sh);
  EXPECT_DOUBLE_EQ(sw, w * 0.75);
}

TEST_F(CopyPrintTest, AfterCopyTheWindowsLayoutIsBackAndTheNextPaintUsesTheScreenParameters) {
  Open(true);
  ScreenBox box;
  const Screenshot before = ShootView("before_copy", &box);
  const std::vector<double> area(ViewArea(), ViewArea() + 4);
  // Cleared so the pump below waits for a draw that comes after the copy.
  viewRuntime_.atDraw.clear();
  ChooseFromMenu("_Edit", "_Copy");
  // rfind at position 0 tests a prefix. The copy's margins and scales "5 0.5 1.5 1.3 1 1" differ
  // from the screen's "5 0.5 2 2 1 1" in the top and bottom margins; the cell size is left out of
  // this check.
  EXPECT_EQ(viewRuntime_.atCopy.rfind("5 0.5 1.5 1.3 1 1 ", 0), 0u) << viewRuntime_.atCopy;
  EXPECT_EQ(std::vector<double>(ViewArea(), ViewArea() + 4), area);
  ASSERT_TRUE(PumpUntil([&] { return !viewRuntime_.atDraw.empty(); })) << "a paint follows the copy";
  EXPECT_EQ(viewRuntime_.atDraw, "5 0.5 2 2 1 1 8 8");
  // Counts the pixels inside the view's box that differ between the first shot and a later one.
  const auto differing = [&](const Screenshot& after) {
    int n = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
      for (int x = box.x; x < box.x + box.width; ++x) n += before.At(x, y) != after.At(x, y);
    return n;
  };
  // Shoots again until no pixel differs. The check below reports the last shot if that never
  // happens.
  const Screenshot after = ShootUntil("after_copy", [&](const Screenshot& s) { return differing(s) == 0; });
  EXPECT_EQ(differing(after), 0) << "the figure as before the copy " << after.path;
}

TEST_F(CopyPrintTest, PrintWritesOnePagePdfAndTheNextPaintSetsTheWindowsViewAreaAgain) {
  Open(true);
  const std::vector<double> area(ViewArea(), ViewArea() + 4);
  const std::filesystem::path pdf = folder_ / "figure.pdf";
  // The output-uri setting takes a URI, not a path.
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  const std::string target = uri;
  g_free(uri);
  std::string printer;
  WhenDialogOpens([&](GtkWindow* dialog) {
    ASSERT_TRUE(GTK_IS_PRINT_UNIX_DIALOG(dialog));
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, target.c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(dialog), settings);
    g_object_unref(settings);
    // The dialog finds its printers in the background, so the test pumps until one is selected
    // before reading it.
    PumpUntil([&] { return gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(dialog)) != nullptr; },
              10000);
    GtkPrinter* selected = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(dialog));
    printer = selected != nullptr ? gtk_printer_get_name(selected) : "";
    Shoot("print_dialog");
    // Return activates the dialog's default button, which starts printing with the settings above.
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dialog)), "key", "Return"}), 0);
  });
  // Cleared so that front() is the page's area and not one set while opening.
  viewRuntime_.areas.clear();
  ChooseFromMenu("_File", "_Print...", false);
  WaitForDialogToEnd();
  EXPECT_EQ(printer, "Print to File");
  std::string bytes;
  // Printing finishes after the dialog closes. Waiting for "%%EOF" avoids checking a file that is
  // only partly written.
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::ifstream in(pdf, std::ios::binary);
        std::stringstream read;
        read << in.rdbuf();
        bytes = read.str();
        return bytes.find("%%EOF") != std::string::npos;
      },
      10000))
      << pdf;
  EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
  // The page tree's count of pages.
  EXPECT_NE(bytes.find("/Count 1"), std::string::npos) << "one page";
  // The page's view area in 300-dpi dots (a printable width of some 8
  // inches), then the window's again at the next paint.
  ASSERT_TRUE(PumpUntil([&] { return viewRuntime_.areas.size() >= 2; }));
  const std::vector<double>& page = viewRuntime_.areas.front();
  EXPECT_GT(page[1], 2000) << page[1];
  EXPECT_GT(page[3], 2000) << page[3];
  EXPECT_EQ(viewRuntime_.areas.back(), area);
  EXPECT_EQ(std::vector<double>(ViewArea(), ViewArea() + 4), area);
  Settle();
  Shoot("after_print");
}

TEST_F(CopyPrintTest, PreviewHandsTheDesktopsPreviewerAOnePagePdf) {
  Open(true);
  // The previewer: a script that keeps the PDF it is given.
  const std::filesystem::path pdf = folder_ / "preview.pdf";
  const std::filesystem::path script = folder_ / "preview.sh";
  // The preview command fills %s with the settings file ($1) and %f with the PDF ($2). The PDF is
  // renamed through ".part" so the poll never reads it half-moved, and the settings file is
  // removed.
  std::ofstream(script) << "mv \"$2\" '" << pdf.string() << ".part' && mv '" << pdf.string() << ".part' '"
                        << pdf.string() << "'\nrm -f \"$1\"\n";
  const std::string command = "sh " + script.string() + " %s %f";
  g_object_set(gtk_settings_get_default(), "gtk-print-preview-command", command.c_str(), nullptr);
  ChooseFromMenu("_File", "Print Pre_view");
  std::string bytes;
  EXPECT_TRUE(PumpUntil(
      [&] {
        std::ifstream in(pdf, std::ios::binary);
        std::stringstream read;
        read << in.rdbuf();
        bytes = read.str();
        return !bytes.empty();
      },
      10000))
      << pdf;
  EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
  EXPECT_NE(bytes.find("/Count 1"), std::string::npos) << "one page";
}

// Without the toolkit's previewer the page goes to the desktop's program for
// PDF files; when none takes it, a message says so and no file is left.
std::vector<std::string> gPreviewUris;
bool gPreviewTaken = false;
// Records every URI it is handed and answers whether a program took the page, as the loop sets.
bool RecordPreview(const char* uri) {
  gPreviewUris.emplace_back(uri);
  return gPreviewTaken;
}

TEST_F(CopyPrintTest, PreviewWithoutAPreviewerGoesToThePdfProgramOrSaysSoAndLeavesNoFile) {
  Open(true);
  // A command naming no existing program makes the toolkit's previewer fail, so the shell turns to
  // the URL launcher.
  g_object_set(gtk_settings_get_default(), "gtk-print-preview-command", "rvo-no-such-previewer %f", nullptr);
  const UrlLauncher previous = SetUrlLauncher(&RecordPreview);
  // An empty path when the URI does not name a local file.
  auto fileOf = [](const std::string& uri) {
    gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    const std::string path = name != nullptr ? name : "";
    g_free(name);
    return std::filesystem::path(path);
  };
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "a program takes the page" : "no program takes it");
    gPreviewUris.clear();
    gPreviewTaken = taken;
    std::string message;
    if (!taken) {
      WhenDialogOpens([&](GtkWindow* dialog) {
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        message = text != nullptr ? text : "";
        g_free(text);
        Shoot("no_previewer");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      });
    }
    ChooseFromMenu("_File", "Print Pre_view", taken);
    if (!taken) WaitForDialogToEnd();
    // The launcher is tried in both cases; only what happens to the file afterwards differs.
    ASSERT_TRUE(PumpUntil([&] { return !gPreviewUris.empty(); }));
    const std::filesystem::path pdf = fileOf(gPreviewUris.front());
    EXPECT_EQ(pdf.extension(), ".pdf");
    if (taken) {
      std::ifstream in(pdf, std::ios::binary);
      std::string head(4, '\0');
      in.read(head.data(), 4);
      EXPECT_EQ(head, "%PDF") << pdf << " stays for the program that took it";
      // Removed here because a program that takes the page keeps the file.
      std::filesystem::remove(pdf);
    } else {
      EXPECT_FALSE(std::filesystem::exists(pdf)) << pdf;
      EXPECT_NE(message.find("could not be previewed"), std::string::npos) << message;
    }
  }
  SetUrlLauncher(previous);
}

TEST_F(CopyPrintTest, AChosenFigureFontIsKeptAndCopyDrawsWithIt) {
  Open(true);
  ChooseFromMenu("_Edit", "_Copy");
  // The copy's parameters with the default font, to show that the chosen font changes them.
  const std::string defaultCell = viewRuntime_.atCopy;
  WhenDialogOpens([&](GtkWindow* dialog) {
    // "30px" is a pixel size, which the settings keep as -30.
    gtk_font_chooser_set_font(GTK_FONT_CHOOSER(dialog), "DejaVu Serif 30px");
    Settle();
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(XidOf(dialog)), "key", "Return"}), 0);
  });
  ChooseFromMenu("_Edit", "Figure _Font...", false);
  WaitForDialogToEnd();
  // A new store reads from disk, proving that the choice was saved and not only held in memory.
  SettingsStore reread("copyprint");
  EXPECT_EQ(reread.GetString("FigFontName", ""), "DejaVu Serif");
  EXPECT_EQ(reread.GetInteger("FigFontSize", 0), -30);
  EXPECT_EQ(view_->font().family, "DejaVu Serif");

  ChooseFromMenu("_Edit", "_Copy");
  // A 1 by 1 surface only gives the measuring context something to draw on.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  DrawingContext measure(surface);
  cairo_surface_destroy(surface);
  measure.SetFont(FigureFontSpec("DejaVu Serif", -30));
  double zw = 0, zh = 0;
  measure.MeasureText(reinterpret_cast<const uint8_t*>("0"), 1, &zw, &zh);
  // The expected cell is half the height of "0", divided as integers: a height of 35.2 becomes 35,
  // then 17, used for both width and height.
  const std::string cell = std::to_string(static_cast<int>(zh) / 2);
  EXPECT_EQ(viewRuntime_.atCopy, "5 0.5 1.5 1.3 1 1 " + cell + " " + cell);
  EXPECT_NE(viewRuntime_.atCopy, defaultCell);
}

TEST_F(CopyPrintTest, WithoutARuntimeCopyGivesAnEmptyPictureAndTheEditCommandsAreOff) {
  Open(false);
  ASSERT_EQ(host_->runtime(), nullptr);
  ChooseFromMenu("_Edit", "_Copy");
  int w = 0, h = 0;
  PngSize(Read("image/png"), &w, &h);
  // With no runtime the picture is 100 by 100 pixels, so the SVG is 100 × 0.75 = 75 pt.
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 100);
  double sw = 0, sh = 0;
  SvgSize(Read("image/svg+xml"), &sw, &sh);
  EXPECT_DOUBLE_EQ(sw, 75);
  EXPECT_DOUBLE_EQ(sh, 75);

  ScreenBox box;
  // The menu is opened by a mouse click on its item's box and left open, so that its items'
  // sensitivity can be read.
  ASSERT_TRUE(PumpUntil([&] { return FindShownMenuItem("_Edit", &box) != nullptr; }));
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(box.CentreX()), std::to_string(box.CentreY()), "click", "1"}), 0);
  ASSERT_TRUE(WaitForMenuItem("_Undo", 0));
  Screenshot shot = Shoot("edit_menu");
  for (const char* label : {"_Undo", "_Redo", "Select _All"}) {
    GtkWidget* item = FindShownMenuItem(label);
    ASSERT_NE(item, nullptr) << label;
    EXPECT_FALSE(gtk_widget_get_sensitive(item)) << label << " " << shot.path;
  }
  // Copy stays on without a runtime, which matches the empty picture checked above.
  EXPECT_TRUE(gtk_widget_get_sensitive(FindShownMenuItem("_Copy")));
  ASSERT_EQ(Xdotool({"key", "Escape"}), 0);
  // The Undo item vanishing from the shown menus shows that the menu closed.
  EXPECT_TRUE(WaitUntil([] { return FindShownMenuItem("_Undo") == nullptr; }, "Escape closed the menu"));
}

}  // namespace
