// The desktop clipboard's text over GTK. Setting goes through data
// callbacks, which report failure; reading takes a copy that each change of
// the clipboard's owner refreshes with an asynchronous request, so nothing
// ever runs a nested loop to wait for another client.
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>

#include "shell/gtk/gui.h"

namespace gui {
namespace {

struct TextCache {
  std::optional<std::string> text;
  uint64_t requested = 0;  // requests made
  uint64_t answered = 0;   // the newest request whose answer was taken
};

struct Request {
  std::weak_ptr<TextCache> cache;
  uint64_t number;
};

class ToolkitClipboard final : public ClipboardText {
 public:
  ToolkitClipboard() : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {
    handler_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&OnOwnerChange), this);
    Refresh();
  }
  ~ToolkitClipboard() override { g_signal_handler_disconnect(clipboard_, handler_); }
  ToolkitClipboard(const ToolkitClipboard&) = delete;
  ToolkitClipboard& operator=(const ToolkitClipboard&) = delete;

  bool PutTextOnClipboard(std::string_view text) override {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    auto* data = new std::string(text);
    const bool set =
        gtk_clipboard_set_with_data(clipboard_, targets, static_cast<guint>(count), &Provide, &Release, data) != FALSE;
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    // The callbacks are dropped when setting fails; the text is ours to free.
    if (!set) {
      delete data;
      return false;
    }
    // Answers to earlier requests would be older than this text.
    cache_->text = std::string(text);
    cache_->answered = cache_->requested;
    return true;
  }

  std::optional<std::string> CachedText() const override { return cache_->text; }

 private:
  static void OnOwnerChange(GtkClipboard*, GdkEvent*, gpointer self) {
    static_cast<ToolkitClipboard*>(self)->Refresh();
  }

  void Refresh() {
    auto* request = new Request{cache_, ++cache_->requested};
    gtk_clipboard_request_text(clipboard_, &OnText, request);
  }

  static void OnText(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    std::shared_ptr<TextCache> cache = request->cache.lock();
    if (cache == nullptr || request->number <= cache->answered) return;
    cache->answered = request->number;
    if (text != nullptr)
      cache->text = std::string(text);
    else
      cache->text.reset();
  }

  static void Provide(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* text = static_cast<const std::string*>(data);
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
  }
  static void Release(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

  GtkClipboard* clipboard_;
  gulong handler_ = 0;
  std::shared_ptr<TextCache> cache_ = std::make_shared<TextCache>();
};

// The two forms of a copied picture, by target info.
struct Picture {
  std::string forms[2];
};
constexpr const char* kPictureTargets[2] = {"image/svg+xml", "image/png"};

void ProvidePicture(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* picture = static_cast<const Picture*>(data);
  if (info >= 2) return;
  const std::string& bytes = picture->forms[info];
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void ReleasePicture(GtkClipboard*, gpointer data) { delete static_cast<Picture*>(data); }

}  // namespace

std::unique_ptr<ClipboardText> MakeToolkitClipboard() { return std::make_unique<ToolkitClipboard>(); }

bool PutPictureOnClipboard(std::string svg, std::string png) {
  GtkTargetEntry targets[2];
  guint count = 0;
  auto* picture = new Picture{{std::move(svg), std::move(png)}};
  // A form that could not be made is not offered.
  for (guint i = 0; i < 2; ++i) {
    if (picture->forms[i].empty()) continue;
    targets[count++] = GtkTargetEntry{const_cast<gchar*>(kPictureTargets[i]), 0, i};
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (count == 0 ||
      !gtk_clipboard_set_with_data(clipboard, targets, count, &ProvidePicture, &ReleasePicture, picture)) {
    // The callbacks are dropped when setting fails; the picture is ours to free.
    delete picture;
    return false;
  }
  return true;
}

}  // namespace gui
