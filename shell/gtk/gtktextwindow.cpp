// The text window: a top level with a scrolled, normally read-only text view
// that fills it. Closing it hides it so that the next request shows the same
// window again; it is destroyed with its owner at the latest.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/gtk/gtkrichview.h"
#include "shell/gtk/gui.h"

namespace gui {

namespace {

// 480 twips / 15 = 32 pixels between tab stops.
constexpr int kTabStepPixels = 480 / kTwipsPerPixel;

// Returning TRUE stops the default handler, which would destroy the window. The hidden window and
// its view are then shown again by BringToFront.
gboolean HideOnClose(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

// Set from the "destroy" signal, including when the owner's destruction takes this window with it.
// Every method checks the flag before touching the widgets.
void MarkGone(GtkWidget*, gpointer gone) { *static_cast<bool*>(gone) = true; }

}  // namespace

struct TextWindow::Impl {
  TextWindowSetup setup;
  GtkWidget* window = nullptr;
  GtkWidget* scroller = nullptr;
  GtkWidget* view = nullptr;
  bool gone = false;  // destroyed with its owner
};

TextWindow::TextWindow(TextWindowSetup setup) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.setup = std::move(setup);
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Sinks the floating reference so the GtkWindow object outlives destruction by its parent. The
  // destructor's unref releases it.
  g_object_ref_sink(d.window);
  gtk_window_set_title(GTK_WINDOW(d.window), d.setup.caption.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d.window), 500, 300);
  gtk_window_set_keep_above(GTK_WINDOW(d.window), d.setup.topmost ? TRUE : FALSE);
  if (d.setup.owner != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(d.window), GTK_WINDOW(d.setup.owner->ToolkitWindow()));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(d.window), TRUE);
  }
  g_signal_connect(d.window, "delete-event", G_CALLBACK(HideOnClose), nullptr);
  g_signal_connect(d.window, "destroy", G_CALLBACK(MarkGone), &d.gone);

  d.scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // With word wrap on, no horizontal scroll bar is ever shown; otherwise one appears when lines
  // are wider than the view.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(d.scroller),
                                 d.setup.wordWrap ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  // Scroll bars that stay on the screen, as a reader expects of a text window.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(d.scroller), FALSE);
  gtk_container_add(GTK_CONTAINER(d.window), d.scroller);

  d.view = gtk_text_view_new();
  // WRAP_WORD_CHAR also breaks inside a word too long for one line.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(d.view), d.setup.wordWrap ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(d.view), d.setup.readOnly ? FALSE : TRUE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(d.view), d.setup.readOnly ? FALSE : TRUE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "textview { font-family: \"Arial\"; font-size: 11pt; }", -1, nullptr);
  // Application priority puts the font above the theme's text view style. The style context keeps
  // the provider alive after our unref.
  gtk_style_context_add_provider(gtk_widget_get_style_context(d.view), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  SetTextViewTabStops(GTK_TEXT_VIEW(d.view), kTabStepPixels);
  gtk_container_add(GTK_CONTAINER(d.scroller), d.view);
  // Only the scroller's children are shown; the window itself stays hidden until BringToFront.
  gtk_widget_show_all(d.scroller);
}

TextWindow::~TextWindow() {
  // The widget is destroyed only if the owner has not already done so. The sunk reference is
  // dropped in either case.
  if (!impl_->gone) gtk_widget_destroy(impl_->window);
  g_object_unref(impl_->window);
}

void TextWindow::ShowDocument(const RichDocument& doc) {
  if (!impl_->gone) ShowRichDocument(GTK_TEXT_VIEW(impl_->view), doc);
}

void TextWindow::ShowPlainText(std::string_view text) {
  if (impl_->gone) return;
  RichDocument doc;
  SetRichText(&doc, text);
  ShowRichDocument(GTK_TEXT_VIEW(impl_->view), doc);
}

void TextWindow::SetCaption(std::string_view caption) {
  impl_->setup.caption = caption;
  if (!impl_->gone) gtk_window_set_title(GTK_WINDOW(impl_->window), impl_->setup.caption.c_str());
}

void TextWindow::BringToFront() {
  if (impl_->gone) return;
  // Deiconifying first brings a minimised window back before presenting it.
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void TextWindow::Hide() {
  if (!impl_->gone) gtk_widget_hide(impl_->window);
}

bool TextWindow::IsVisible() const { return !impl_->gone && gtk_widget_get_visible(impl_->window); }

std::string TextWindow::Text() const {
  if (impl_->gone) return {};
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(impl_->view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // TRUE includes text hidden by invisible tags, so the result matches the whole document text.
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string out = text;
  g_free(text);
  return out;
}

// The position is a character offset. The x value is in buffer coordinates, so horizontal
// scrolling does not change it.
int TextWindow::CharacterLeft(int position) const {
  if (impl_->gone) return 0;
  GtkTextView* view = GTK_TEXT_VIEW(impl_->view);
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_offset(gtk_text_view_get_buffer(view), &at, position);
  GdkRectangle r;
  gtk_text_view_get_iter_location(view, &at, &r);
  return r.x;
}

bool TextWindow::ScrollsHorizontally() const {
  if (impl_->gone) return false;
  GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(impl_->scroller));
  GtkWidget* bar = gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(impl_->scroller));
  // The bar must be visible and the content wider than one page. A shown bar alone is not enough.
  return gtk_widget_get_visible(bar) && gtk_adjustment_get_upper(h) > gtk_adjustment_get_page_size(h);
}

unsigned long TextWindow::XWindowId() const {
  GdkWindow* w = impl_->gone ? nullptr : gtk_widget_get_window(impl_->window);
  // Gives 0 when the window is gone or has no GdkWindow yet.
  return w != nullptr ? GDK_WINDOW_XID(w) : 0;
}

}  // namespace gui
