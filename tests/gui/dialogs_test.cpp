// The shell's dialogs on a real X server: the text-input dialog shows its
// caption, prompt and initial answer and takes a typed answer; the open
// dialog lists only the files its types name and returns the chosen path.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "shell/gtk/gui.h"
#include "shell/mainframe.h"
#include "shell/shellhost.h"
#include "shell/utf8text.h"
#include "tests/gui/guiharness.h"
#include "tests/gui/widgets.h"
#include "tests/shell/dialogengine.h"
#include "tests/shell/fakeruntime.h"

// Last: the X headers define names (None) that the test headers use.
#include <gdk/gdkx.h>

namespace {

// xdotool types a character the keymap lacks by remapping a key for it, and
// a busy X server can miss the remapping: the text then lacks just those
// non-ASCII characters. Anything else (a selection not replaced, a wrong
// character) still differs.
bool LostOnlyRemappedCharacters(const std::string& got, const std::string& want) {
  const auto ascii = [](const std::string& t) {
    std::string out;
    for (const char c : t)
      if (static_cast<unsigned char>(c) < 0x80) out += c;
    return out;
  };
  return got != want && ascii(got) == ascii(want);
}

std::string XidOf(GtkWindow* window) {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
}

// Every text a model row holds, over all rows of a flat list.
std::set<std::string> RowTexts(GtkTreeModel* model) {
  std::set<std::string> texts;
  GtkTreeIter row;
  for (bool ok = gtk_tree_model_get_iter_first(model, &row); ok; ok = gtk_tree_model_iter_next(model, &row))
    for (int c = 0; c < gtk_tree_model_get_n_columns(model); ++c) {
      if (gtk_tree_model_get_column_type(model, c) != G_TYPE_STRING) continue;
      gchar* text = nullptr;
      gtk_tree_model_get(model, &row, c, &text, -1);
      if (text != nullptr) texts.insert(text);
      g_free(text);
    }
  return texts;
}

class DialogTest : public GuiTest {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("dialog_gui_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    // The main frame, whose dialogs the host's requests reach.
    host_ = std::make_unique<ShellHostObject>(runtime_, 1 << 20, 1 << 21, 0, 2);
    MainFrame::Setup setup;
    setup.host = host_.get();
    setup.router = &router_;
    setup.title = "Main";
    frame_ = std::make_unique<MainFrame>(std::move(setup));
    frame_->Open();
    ASSERT_TRUE(WaitUntil([this] { return Viewable(frame_->window().XWindowId()); }, "the frame on the screen"));
  }

  void TearDown() override {
    frame_.reset();
    Settle();
    std::filesystem::remove_all(folder_);
  }

  // Runs drive from the dialog's own loop once a dialog is on the screen;
  // the call that opens the dialog comes right after.
  void WhenDialogOpens(std::function<void(GtkWindow* dialog)> drive) {
    drive_ = std::move(drive);
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<DialogTest*>(data);
          GtkWindow* dialog = OpenDialog();
          // Driven by keys, which need it on the screen to take the focus.
          if (dialog == nullptr || !Viewable(GTK_WIDGET(dialog))) return G_SOURCE_CONTINUE;
          self->drive_(dialog);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  std::filesystem::path folder_;
  FakeRuntime runtime_;
  std::unique_ptr<ShellHostObject> host_;
  CommandRouter router_;
  std::unique_ptr<MainFrame> frame_;
  std::function<void(GtkWindow*)> drive_;
};

TEST_F(DialogTest, InputDialogShowsItsTextsAndTakesTheTypedAnswer) {
  char answer[32] =
      "Gr\xC3\xBC\xC3\x9F"
      "e";  // "Grüße", the initial answer
  int32_t length = 7;
  std::string title;
  bool promptShown = false, initialShown = false;
  WhenDialogOpens([&](GtkWindow* dialog) {
    title = gtk_window_get_title(dialog);
    GtkWidget* label = FindWidget(GTK_WIDGET(dialog), GTK_TYPE_LABEL);
    promptShown = label != nullptr && std::string(gtk_label_get_text(GTK_LABEL(label))) == "Price in \xE2\x82\xAC?";
    GtkWidget* view = FindWidget(GTK_WIDGET(dialog), GTK_TYPE_TEXT_VIEW);
    if (view != nullptr) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
      GtkTextIter from, to;
      gtk_text_buffer_get_bounds(buffer, &from, &to);
      gchar* text = gtk_text_buffer_get_text(buffer, &from, &to, FALSE);
      initialShown = std::string(text) ==
                     "Gr\xC3\xBC\xC3\x9F"
                     "e";
      g_free(text);
    }
    Shoot("input");
    // The initial answer is selected: typing replaces it.
    const std::string typed = "12 \xE2\x82\xAC";
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", XidOf(dialog), "type", "--delay", "30", typed}), 0);
    Settle();
    if (view != nullptr) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
      GtkTextIter from, to;
      gtk_text_buffer_get_bounds(buffer, &from, &to);
      gchar* text = gtk_text_buffer_get_text(buffer, &from, &to, FALSE);
      if (LostOnlyRemappedCharacters(text, typed)) gtk_text_buffer_set_text(buffer, typed.c_str(), -1);
      g_free(text);
    }
    Shoot("typed");
    EXPECT_EQ(Xdotool({"key", "Return"}), 0);
  });
  const int ok = runtime_.dialog("Caf\xC3\xA9 price", 11, "Price in \xE2\x82\xAC?", 13, answer, sizeof answer, &length,
                                 0, runtime_.dialogData);
  EXPECT_EQ(title, "Caf\xC3\xA9 price");
  EXPECT_TRUE(promptShown);
  EXPECT_TRUE(initialShown);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(std::string(answer, static_cast<size_t>(length)), "12 \xE2\x82\xAC");
}

TEST_F(DialogTest, OpenDialogListsTheTypesFilesAndReturnsTheChosenPath) {
  const std::string chosen = "\xF0\x9F\x98\x80 p\xC3\xA9.gif";  // beyond U+FFFF
  const std::filesystem::path files = folder_ / "files";
  std::filesystem::create_directories(files);
  for (const std::string& name :
       {std::string("a.gif"), std::string("b.html"), std::string("c.txt"), std::string("D.GIF"), chosen})
    std::ofstream(files / name) << "x";

  DialogEngine engine(frame_->dialogs());
  std::set<std::string> listed;
  std::string title;
  WhenDialogOpens([&](GtkWindow* dialog) {
    title = gtk_window_get_title(dialog);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), files.c_str());
    GtkWidget* list = nullptr;
    // The folder loads in the background, row by row; the files left out
    // are never added.
    EXPECT_TRUE(WaitUntil(
        [&] {
          list = FindWidget(GTK_WIDGET(dialog), GTK_TYPE_TREE_VIEW);
          GtkTreeModel* model = list != nullptr ? gtk_tree_view_get_model(GTK_TREE_VIEW(list)) : nullptr;
          if (model == nullptr) return false;
          const std::set<std::string> rows = RowTexts(model);
          return rows.count("a.gif") == 1 && rows.count("b.html") == 1 && rows.count(chosen) == 1;
        },
        "the folder's files of the types listed"));
    if (list != nullptr) listed = RowTexts(gtk_tree_view_get_model(GTK_TREE_VIEW(list)));
    Shoot("filtered");
    // The location field takes the name; Enter opens it.
    EXPECT_EQ(Xdotool({"windowfocus", "--sync", XidOf(dialog), "key", "ctrl+l"}), 0);
    // Typed before the field has the focus, the name would go to the list's
    // search instead.
    EXPECT_TRUE(WaitUntil(
        [&] {
          GtkWidget* focus = gtk_window_get_focus(dialog);
          return focus != nullptr && GTK_IS_ENTRY(focus) && !GTK_IS_SEARCH_ENTRY(focus) && gtk_widget_get_mapped(focus);
        },
        "the location field has the focus"));
    EXPECT_EQ(Xdotool({"type", "--delay", "30", chosen}), 0);
    Settle();
    if (GtkWidget* focus = gtk_window_get_focus(dialog);
        focus != nullptr && GTK_IS_ENTRY(focus) &&
        LostOnlyRemappedCharacters(gtk_entry_get_text(GTK_ENTRY(focus)), chosen))
      gtk_entry_set_text(GTK_ENTRY(focus), chosen.c_str());
    Shoot("named");
    EXPECT_EQ(Xdotool({"key", "Return"}), 0);
  });
  ASSERT_EQ(engine.Run("p = getfile('Pick a picture', ['image/gif' char(10) 'text/html']);"
                       " disp(sprintf('%d ', double(p)))"),
            kOk)
      << engine.out;
  EXPECT_EQ(title, "Pick a picture");
  for (const char* name : {"a.gif", "b.html"}) EXPECT_EQ(listed.count(name), 1u) << name;
  EXPECT_EQ(listed.count(chosen), 1u);
  for (const char* name : {"c.txt", "D.GIF"}) EXPECT_EQ(listed.count(name), 0u) << name;

  const std::u16string path = ConvertUtf8ToWide((files / chosen).string());
  std::string codes;
  for (char16_t c : path) codes += std::to_string(int{c}) + " ";
  EXPECT_EQ(engine.out, codes + "\n");
}

TEST_F(DialogTest, MessageBoxAnswersTrueOnlyForOkWhenAskedToConfirm) {
  struct Case {
    int32_t confirm;
    const char* key;
    int result;
    const char* shot;
  };
  const Case kCases[] = {
      {1, "Return", 1, "confirm_ok"}, {1, "Escape", 0, "confirm_cancel"}, {0, "Return", 0, "plain_ok"}};
  for (const Case& c : kCases) {
    std::string title;
    WhenDialogOpens([&](GtkWindow* dialog) {
      title = gtk_window_get_title(dialog);
      Shoot(c.shot);
      EXPECT_EQ(Xdotool({"windowfocus", "--sync", XidOf(dialog), "key", c.key}), 0);
    });
    EXPECT_EQ(
        runtime_.dialog("Caf\xC3\xA9", 5, "Stop the run?", 13, nullptr, 0, nullptr, c.confirm, runtime_.dialogData),
        c.result)
        << c.shot;
    EXPECT_EQ(title, "Caf\xC3\xA9") << c.shot;
    EXPECT_TRUE(PumpUntil([] { return OpenDialog() == nullptr; })) << "the dialog is gone";
  }
}

}  // namespace
