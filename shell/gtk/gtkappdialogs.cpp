// The application's dialogs over the toolkit: the About window painted with
// Cairo and Pango, the background colour and figure font choosers, and page
// setup. Each is modal on the main window in the dialog's own nested loop,
// apart from the About window's splash form, which closes itself.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "shell/gtk/gtkcommon.h"
#include "shell/gtk/gui.h"
#include "shell/hostnatives.h"

namespace gui {
namespace {

struct PngReader {
  std::span<const unsigned char> bytes;
  size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes.data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// Owned by the window's caller while modal, by the window itself as a splash
// form, which outlives the texts it was shown with.
struct AboutState {
  AboutTexts texts;
  cairo_surface_t* picture = nullptr;  // null when the image cannot be read
  GtkWidget* window = nullptr;
  guint timer = 0;  // the splash form's close, while pending

  AboutState(AboutTexts t, std::span<const unsigned char> png) : texts(std::move(t)) {
    if (png.empty()) return;
    PngReader reader{png, 0};
    picture = cairo_image_surface_create_from_png_stream(&ReadPng, &reader);
    if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) return;
    cairo_surface_destroy(picture);
    picture = nullptr;
  }
  ~AboutState() {
    if (picture != nullptr) cairo_surface_destroy(picture);
  }
  AboutState(const AboutState&) = delete;
  AboutState& operator=(const AboutState&) = delete;
};

gboolean DrawAbout(GtkWidget*, cairo_t* cr, gpointer data) {
  const auto* state = static_cast<AboutState*>(data);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 0, 0, kAboutWidth, kAboutHeight);
  cairo_fill(cr);

  int pictureWidth = 0, pictureHeight = 0;
  if (state->picture != nullptr) {
    pictureWidth = cairo_image_surface_get_width(state->picture);
    pictureHeight = cairo_image_surface_get_height(state->picture);
  }
  PangoLayout* text = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Arial 8.5");
  pango_layout_set_font_description(text, font);
  pango_font_description_free(font);
  pango_layout_set_text(text, "Ag", -1);
  int unused = 0, lineHeight = 0;
  pango_layout_get_pixel_size(text, &unused, &lineHeight);

  const AboutLayout layout = LayoutAboutWindow(pictureWidth, pictureHeight, lineHeight, state->texts);
  if (state->picture != nullptr) {
    cairo_set_source_surface(cr, state->picture, layout.pictureX, layout.pictureY);
    cairo_paint(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const AboutLine& line : layout.lines) {
    pango_layout_set_text(text, line.text.c_str(), static_cast<int>(line.text.size()));
    int width = 0, height = 0;
    pango_layout_get_pixel_size(text, &width, &height);
    cairo_move_to(cr, line.align == AboutAlign::kCentre ? line.x - width / 2 : line.x - width, line.y);
    pango_cairo_show_layout(cr, text);
  }
  g_object_unref(text);
  return TRUE;
}

// Any key that is not a lone modifier ends the dialog the way its close box
// does: the nested loop returns and the caller tears the window down.
gboolean AboutKey(GtkWidget* dialog, GdkEventKey* event, gpointer) {
  if (event->is_modifier) return FALSE;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return TRUE;
}

// The splash form closes on a key that types a character, Escape among
// them, and not on arrows, function keys or a lone modifier.
gboolean SplashKey(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape && gdk_keyval_to_unicode(event->keyval) == 0) return FALSE;
  gtk_widget_destroy(window);
  return TRUE;
}

// The window of both forms, not yet shown: the painted area in a dialog
// centred on the desktop, over the window in front when there is one.
GtkWidget* NewAboutWindow(AboutState* state, GCallback onKey) {
  GtkWidget* dialog = gtk_dialog_new();
  state->window = dialog;
  gtk_window_set_title(GTK_WINDOW(dialog), "About This Application");
  gtk_window_set_transient_for(GTK_WINDOW(dialog), DialogParent());
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, kAboutWidth, kAboutHeight);
  g_signal_connect(area, "draw", G_CALLBACK(DrawAbout), state);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), area, TRUE, TRUE, 0);
  g_signal_connect(dialog, "key-press-event", onKey, state);
  return dialog;
}

GdkRGBA ToRgba(RgbColour c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0}; }

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

GtkPageSetup* gPageSetup = nullptr;
GtkPrintSettings* gPrintSettings = nullptr;

}  // namespace

void RunAboutDialog(const AboutTexts& texts, std::span<const unsigned char> png) {
  AboutState state(texts, png);
  GtkWidget* dialog = NewAboutWindow(&state, G_CALLBACK(AboutKey));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(dialog);

  g_object_ref(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
}

void ShowAboutSplash(const AboutTexts& texts, std::span<const unsigned char> png, unsigned milliseconds) {
  auto* state = new AboutState(texts, png);
  GtkWidget* window = NewAboutWindow(state, G_CALLBACK(SplashKey));
  // However it goes (timer, key, close box), the state goes with the window.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<AboutState*>(data);
                     if (s->timer != 0) g_source_remove(s->timer);
                     delete s;
                   }),
                   state);
  state->timer = g_timeout_add(
      milliseconds,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<AboutState*>(data);
        s->timer = 0;  // this source ends with the return
        gtk_widget_destroy(s->window);
        return G_SOURCE_REMOVE;
      },
      state);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(window);
}

bool ChooseColourWithDialog(RgbColour current, RgbColour* chosen, void*) {
  GtkWidget* dialog = gtk_color_chooser_dialog_new("Background Color", DialogParent());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
  const GdkRGBA start = ToRgba(current);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &start);
  g_object_ref(dialog);
  const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (accepted) {
    GdkRGBA rgba;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
    *chosen = RgbColour{ToByte(rgba.red), ToByte(rgba.green), ToByte(rgba.blue)};
  }
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return accepted;
}

bool ChooseFontWithDialog(const std::string& name, int size, std::string* chosenName, int* chosenSize) {
  GtkWidget* dialog = gtk_font_chooser_dialog_new("Figure Font", DialogParent());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  PangoFontDescription* start = pango_font_description_new();
  pango_font_description_set_family(start, name.c_str());
  pango_font_description_set_absolute_size(start, std::abs(size) * double{PANGO_SCALE});
  gtk_font_chooser_set_font_desc(GTK_FONT_CHOOSER(dialog), start);
  pango_font_description_free(start);

  g_object_ref(dialog);
  bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (accepted) {
    PangoFontDescription* font = gtk_font_chooser_get_font_desc(GTK_FONT_CHOOSER(dialog));
    const char* family = font != nullptr ? pango_font_description_get_family(font) : nullptr;
    accepted = family != nullptr && *family != '\0';
    if (accepted) {
      double pixels = pango_font_description_get_size(font) / double{PANGO_SCALE};
      if (!pango_font_description_get_size_is_absolute(font)) {
        const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
        pixels = pixels * (dpi > 0 ? dpi : 96.0) / 72.0;
      }
      *chosenName = family;
      // Stored negative: the character height in pixels.
      *chosenSize = -std::max(1, static_cast<int>(std::lround(pixels)));
    }
    if (font != nullptr) pango_font_description_free(font);
  }
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return accepted;
}

void RunPageSetupDialog() {
  if (gPrintSettings == nullptr) gPrintSettings = gtk_print_settings_new();
  GtkPageSetup* chosen = gtk_print_run_page_setup_dialog(DialogParent(), gPageSetup, gPrintSettings);
  if (gPageSetup != nullptr) g_object_unref(gPageSetup);
  gPageSetup = chosen;
}

}  // namespace gui

namespace {

void ShowPrintError(const char* text) {
  GtkWidget* message =
      gtk_message_dialog_new(gui::DialogParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
  gtk_dialog_run(GTK_DIALOG(message));
  gtk_widget_destroy(message);
}

// Whether the toolkit's previewer command names a program that is there.
// Without one the toolkit would write the page and give it to nobody.
bool PreviewerInstalled() {
  gchar* command = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-print-preview-command", &command, nullptr);
  gchar** argv = nullptr;
  bool found = false;
  if (command != nullptr && g_shell_parse_argv(command, nullptr, &argv, nullptr) && argv[0] != nullptr) {
    gchar* path = g_find_program_in_path(argv[0]);
    found = path != nullptr;
    g_free(path);
  }
  g_strfreev(argv);
  g_free(command);
  return found;
}

}  // namespace

namespace gui {

void RunPrintOperation(bool preview, double dotsPerInch,
                       const std::function<void(cairo_t* cr, double width, double height)>& drawPage) {
  if (gPrintSettings == nullptr) gPrintSettings = gtk_print_settings_new();
  // Without the toolkit's previewer the page goes, as a PDF file, to the
  // desktop's program for such files; the file goes again when none takes it.
  gchar* exported = nullptr;
  if (preview && !PreviewerInstalled()) {
    const gint fd = g_file_open_tmp("rvo-preview-XXXXXX.pdf", &exported, nullptr);
    if (fd < 0) {
      ShowPrintError("The page could not be previewed: no temporary file could be made.");
      return;
    }
    close(fd);
  }
  GtkPrintOperation* operation = gtk_print_operation_new();
  gtk_print_operation_set_n_pages(operation, 1);
  gtk_print_operation_set_unit(operation, GTK_UNIT_POINTS);
  gtk_print_operation_set_print_settings(operation, gPrintSettings);
  if (gPageSetup != nullptr) gtk_print_operation_set_default_page_setup(operation, gPageSetup);
  struct Page {
    const std::function<void(cairo_t*, double, double)>* draw;
    double dotsPerInch;
  } page{&drawPage, dotsPerInch};
  g_signal_connect(
      operation, "draw-page", G_CALLBACK(+[](GtkPrintOperation*, GtkPrintContext* context, gint, gpointer data) {
        const auto* p = static_cast<const Page*>(data);
        cairo_t* cr = gtk_print_context_get_cairo_context(context);
        const double scale = 72.0 / p->dotsPerInch;
        cairo_save(cr);
        cairo_scale(cr, scale, scale);
        (*p->draw)(cr, gtk_print_context_get_width(context) / scale, gtk_print_context_get_height(context) / scale);
        cairo_restore(cr);
      }),
      &page);
  GError* error = nullptr;
  GtkPrintOperationAction action =
      preview ? GTK_PRINT_OPERATION_ACTION_PREVIEW : GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
  if (exported != nullptr) {
    gtk_print_operation_set_export_filename(operation, exported);
    action = GTK_PRINT_OPERATION_ACTION_EXPORT;
  }
  const GtkPrintOperationResult result = gtk_print_operation_run(operation, action, DialogParent(), &error);
  // A print that failed says so rather than vanishing.
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR)
    ShowPrintError(error != nullptr ? error->message : "The print failed.");
  if (error != nullptr) g_error_free(error);
  if (exported != nullptr) {
    gchar* uri = result != GTK_PRINT_OPERATION_RESULT_ERROR ? g_filename_to_uri(exported, nullptr, nullptr) : nullptr;
    const bool shown = uri != nullptr && LaunchUrl(uri);
    if (!shown) {
      g_unlink(exported);
      if (result != GTK_PRINT_OPERATION_RESULT_ERROR)
        ShowPrintError("The page could not be previewed: no program to show PDF files was found.");
    }
    g_free(uri);
    g_free(exported);
  }
  // The printer and its options chosen in the dialog serve the next print.
  if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
    g_object_unref(gPrintSettings);
    gPrintSettings = gtk_print_operation_get_print_settings(operation);
    g_object_ref(gPrintSettings);
  }
  g_object_unref(operation);
}

}  // namespace gui
