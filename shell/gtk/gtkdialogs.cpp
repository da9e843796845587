// The shell's dialogs over the toolkit: the text-input question, the message
// box and the file choosers. Each runs modally on the main window in the
// dialog's own nested loop and is gone when it returns.
#include <gtk/gtk.h>

#include "shell/gtk/gtkcommon.h"
#include "shell/gtk/gui.h"

namespace gui {

// Walks the toolkit's list of top levels and skips hidden windows and those not of the top-level
// type. The first active window wins at once; otherwise the first visible one in list order is
// kept; with no visible window the result is null.
GtkWindow* DialogParent() {
  GtkWindow* parent = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w != nullptr; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL)
      continue;
    if (gtk_window_is_active(window)) {
      parent = window;
      break;
    }
    // Only the first visible candidate is kept as the fallback; later inactive windows never
    // replace it.
    if (parent == nullptr) parent = window;
  }
  // Only the list is freed; the windows in it were not given references, so none are released
  // here.
  g_list_free(all);
  return parent;
}

namespace {

// Runs the dialog in its nested loop; on the accepting response, reads what
// it holds before it is destroyed. The extra reference keeps the object
// alive should something destroy the dialog while it runs.
bool RunAndDestroy(GtkWidget* dialog, int accept, const std::function<void()>& read = {}) {
  g_object_ref(dialog);
  // Closing the dialog from the title bar or with Escape gives a response other than the accepting
  // one, so it counts as a refusal, the same as Cancel.
  const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == accept;
  if (accepted && read) read();
  // The read has already run, so the dialog's widgets were still alive when it ran; destroying
  // before the unref lets the extra reference outlast the destroy.
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return accepted;
}

// A multi-line edit field in a dialog: Enter presses the default button and
// Ctrl+Enter starts a new line, so a one-line answer needs no mouse.
gboolean OnAnswerKey(GtkWidget* view, GdkEventKey* event, gpointer dialog) {
  // Returning FALSE for any other key leaves it to the text view's own handling.
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
  if ((event->state & GDK_CONTROL_MASK) != 0) {
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "\n", 1);
    return TRUE;
  }
  // Returning TRUE keeps the view from inserting its own newline, so the answer gets no trailing
  // line break from the Enter that accepted it.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return TRUE;
}

// The chosen file's name converted to UTF-8, or the name's raw bytes when conversion fails; an
// empty string when nothing is chosen.
std::string ChosenPath(GtkWidget* chooser) {
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  if (name == nullptr) return {};
  gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
  std::string path = utf8 != nullptr ? utf8 : name;
  g_free(utf8);
  g_free(name);
  return path;
}

// Every method builds its dialog on DialogParent() and hands it to RunAndDestroy, so none of them
// leaves a widget behind when it returns.
class ToolkitDialogs final : public DialogBackend {
 public:
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& answer) override {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(caption.c_str(), DialogParent(),
                                                    GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                    "Cancel", GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 8);
    gtk_box_set_spacing(GTK_BOX(area), 8);

    GtkWidget* label = gtk_label_new(prompt.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroll, 360, 56);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, answer.data(), static_cast<gint>(answer.size()));
    // The answer starts selected: typing replaces it.
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // The insert mark goes to the end and the selection bound to the start, so the cursor sits
    // after the text with all of it selected.
    gtk_text_buffer_select_range(buffer, &end, &start);
    // The dialog is the handler's data, so Enter in the view can emit the dialog's OK response.
    g_signal_connect(view, "key-press-event", G_CALLBACK(&OnAnswerKey), dialog);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
    // Only the content is shown here; running the dialog shows the window itself.
    gtk_widget_show_all(area);
    gtk_widget_grab_focus(view);

    std::string text;
    // The read runs before the destroy, while the buffer the view owns still exists.
    const bool ok = RunAndDestroy(dialog, GTK_RESPONSE_OK, [&] {
      GtkTextIter from, to;
      gtk_text_buffer_get_bounds(buffer, &from, &to);
      gchar* chars = gtk_text_buffer_get_text(buffer, &from, &to, FALSE);
      text = chars;
      g_free(chars);
    });
    // Cancel or closing gives nullopt, while an accepted empty field gives an empty string, so the
    // two stay distinct.
    if (!ok) return std::nullopt;
    return text;
  }

  bool ShowMessage(const std::string& caption, const std::string& text, bool withCancel) override {
    GtkWidget* dialog = gtk_message_dialog_new(
        DialogParent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_OTHER,
        withCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // With only OK, the result is true for OK and false when the box is closed in any other way.
    return RunAndDestroy(dialog, GTK_RESPONSE_OK);
  }

  std::string ChooseFileToOpen(const std::string& title, const FileFilter* filter) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? "Open" : title.c_str(), DialogParent(),
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Only local files can be picked, so the chosen file always has a local filename for
    // ChosenPath.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (filter != nullptr) {
      // A custom rule rather than name patterns: the toolkit may fold case,
      // and the types' extensions are matched as written.
      GtkFileFilter* types = gtk_file_filter_new();
      gtk_file_filter_set_name(types, filter->description.c_str());
      // The filter is stored as a bare pointer with no destroy function, so the caller's
      // FileFilter must stay alive while the dialog runs.
      gtk_file_filter_add_custom(
          types, GTK_FILE_FILTER_DISPLAY_NAME,
          [](const GtkFileFilterInfo* info, gpointer data) -> gboolean {
            return info->display_name != nullptr &&
                   FileFilterAccepts(*static_cast<const FileFilter*>(data), info->display_name);
          },
          const_cast<FileFilter*>(filter), nullptr);
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), types);
      // A second choice lets the user pick a file of any other type.
      GtkFileFilter* all = gtk_file_filter_new();
      gtk_file_filter_set_name(all, "All files");
      gtk_file_filter_add_pattern(all, "*");
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), all);
      gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), types);
    }
    std::string path;
    (void)RunAndDestroy(dialog, GTK_RESPONSE_ACCEPT, [&] { path = ChosenPath(dialog); });
    return path;
  }

  std::string ChooseFileToSave(const std::string& title, const std::string& name) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? "Save As" : title.c_str(), DialogParent(),
                                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    // Choosing an existing file first asks whether to replace it, before the dialog returns.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
    std::string path;
    (void)RunAndDestroy(dialog, GTK_RESPONSE_ACCEPT, [&] { path = ChosenPath(dialog); });
    return path;
  }
};

}  // namespace

std::unique_ptr<DialogBackend> MakeToolkitDialogs() { return std::make_unique<ToolkitDialogs>(); }

}  // namespace gui
