// The frame window in GTK: a top level holding, top to bottom, the menu bar,
// the toolbar, the view area and a two-pane status bar. Menus are built from
// the shell's MenuModel; every item, button and accelerator goes to the
// CommandRouter, whose update handlers run when a menu opens and when the
// toolbar is refreshed.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "shell/gtk/gtkcommon.h"
#include "shell/gtk/gui.h"

namespace gui {

GdkPixbuf* PixbufFromPng(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

namespace {

// "Ctrl+Shift+N" as shown in a menu item, in the toolkit's notation.
std::string AcceleratorFromShortcut(std::string_view shortcut) {
  std::string out;
  while (true) {
    size_t plus = shortcut.find('+');
    if (plus == std::string_view::npos || plus + 1 == shortcut.size()) break;
    std::string_view mod = shortcut.substr(0, plus);
    if (mod == "Ctrl")
      out += "<Control>";
    else if (mod == "Shift")
      out += "<Shift>";
    else if (mod == "Alt")
      out += "<Alt>";
    shortcut.remove_prefix(plus + 1);
  }
  if (shortcut.size() == 1)
    out += static_cast<char>(g_ascii_tolower(shortcut[0]));
  else
    out += shortcut;
  return out;
}

}  // namespace

struct FrameWindow::Impl {
  struct MenuBinding {
    GtkWidget* item;
    int32_t id;
    std::string label;  // the resource's label, restored when an update sets no text
  };
  // The items of one open-able menu, updated together when it is shown.
  struct MenuGroup {
    Impl* impl;
    std::vector<MenuBinding> items;
  };
  struct ToolBinding {
    GtkToolItem* item;
    int32_t id;
    bool toggle;
  };
  struct CommandBinding {
    Impl* impl;
    int32_t id;
  };

  FrameSetup setup;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkWidget* toolbar = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* statusbar = nullptr;
  GtkWidget* panes[2] = {nullptr, nullptr};
  std::vector<std::unique_ptr<MenuGroup>> menuGroups;
  std::vector<ToolBinding> tools;
  std::vector<std::unique_ptr<CommandBinding>> accels;
  std::unique_ptr<Timer> toolbarTimer;
  guint closeSource = 0;
  // Set while the frame writes states into widgets, whose setters emit the
  // same signals a user's click does.
  bool updating = false;
  Rect normal;
  GdkWindowState state = GdkWindowState(0);

  void BuildMenu(GtkMenuShell* shell, const MenuModel& model);
  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  void UpdateGroup(MenuGroup& group);
  void RefreshTools();
  void PaintRegionNow(GtkWidget* widget);
  void Dispatch(int32_t id) {
    if (setup.router != nullptr) setup.router->Dispatch(id);
  }
};

void FrameWindow::Impl::BuildMenu(GtkMenuShell* shell, const MenuModel& model) {
  auto group = std::make_unique<MenuGroup>();
  group->impl = this;
  for (int i = 0; i < model.Count(); ++i) {
    const MenuItem& item = *model.At(i);
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else if (item.popup) {
      widget = gtk_menu_item_new_with_mnemonic(MnemonicLabel(item.text).c_str());
      GtkWidget* sub = gtk_menu_new();
      BuildMenu(GTK_MENU_SHELL(sub), *item.popup);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    } else {
      std::string label = MnemonicLabel(item.text);
      widget = gtk_check_menu_item_new_with_mnemonic(label.c_str());
      std::string_view shortcut = ShortcutText(item.text);
      if (!shortcut.empty()) {
        guint key = 0;
        GdkModifierType mods = GdkModifierType(0);
        gtk_accelerator_parse(AcceleratorFromShortcut(shortcut).c_str(), &key, &mods);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        if (key != 0 && GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
      }
      group->items.push_back({widget, item.id, label});
      auto* binding = new CommandBinding{this, item.id};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* b = static_cast<CommandBinding*>(data);
            if (!b->impl->updating) b->impl->Dispatch(b->id);
          }),
          binding, [](gpointer data, GClosure*) { delete static_cast<CommandBinding*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(shell, widget);
  }
  if (GTK_IS_MENU(shell)) {
    g_signal_connect(shell, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* g = static_cast<MenuGroup*>(data);
                       g->impl->UpdateGroup(*g);
                     }),
                     group.get());
  }
  menuGroups.push_back(std::move(group));
}

void FrameWindow::Impl::UpdateGroup(MenuGroup& group) {
  if (setup.router == nullptr) return;
  updating = true;
  for (MenuBinding& b : group.items) {
    CmdUI ui = setup.router->Query(b.id);
    auto* check = GTK_CHECK_MENU_ITEM(b.item);
    gtk_widget_set_sensitive(b.item, ui.enabled);
    gtk_check_menu_item_set_draw_as_radio(check, ui.radio);
    gtk_check_menu_item_set_inconsistent(check, ui.check == 2);
    gtk_check_menu_item_set_active(check, ui.check == 1);
    // An item without a mark shows no empty box or circle either.
    GtkStyleContext* style = gtk_widget_get_style_context(b.item);
    if (ui.check == 0)
      gtk_style_context_add_class(style, "unmarked");
    else
      gtk_style_context_remove_class(style, "unmarked");
    std::string label = ui.text ? MnemonicLabel(*ui.text) : b.label;
    if (label != gtk_menu_item_get_label(GTK_MENU_ITEM(b.item)))
      gtk_menu_item_set_label(GTK_MENU_ITEM(b.item), label.c_str());
  }
  updating = false;
}

gboolean FrameWindow::Impl::OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  int minWidth = impl->setup.minWidth, minHeight = impl->setup.minHeight;
  // Without a window manager nothing holds the window to its minimum size;
  // ask for it again.
  if (event->width < minWidth || event->height < minHeight)
    gtk_window_resize(GTK_WINDOW(widget), std::max(event->width, minWidth), std::max(event->height, minHeight));
  constexpr int kNotNormal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN;
  if ((impl->state & kNotNormal) == 0) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    impl->normal = Rect{x, y, x + event->width, y + event->height};
  }
  return FALSE;
}

// Paints the part of the top level that the widget covers, into the window
// at once: a drawing frame is begun on the top level's own window for that
// region, the whole widget tree is drawn clipped to it, and the display is
// flushed. Nothing waits for the loop or the frame clock, so this works
// from inside a handler that holds the loop, and no nested loop runs events
// that the handler does not expect.
void FrameWindow::Impl::PaintRegionNow(GtkWidget* widget) {
  if (!gtk_widget_get_realized(window) || !gtk_widget_get_mapped(widget)) return;
  // A changed text has queued a new layout, which the loop would run before
  // its next paint; run it here, since the loop is not turning.
  gtk_container_check_resize(GTK_CONTAINER(window));
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) return;
  cairo_rectangle_int_t rect{x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  cairo_region_t* region = cairo_region_create_rectangle(&rect);
  GdkWindow* top = gtk_widget_get_window(window);
  GdkDrawingContext* context = gdk_window_begin_draw_frame(top, region);
  cairo_t* cr = gdk_drawing_context_get_cairo_context(context);
  gtk_widget_draw(window, cr);
  gdk_window_end_draw_frame(top, context);
  cairo_region_destroy(region);
  gdk_display_flush(gtk_widget_get_display(window));
}

FrameWindow::FrameWindow(FrameSetup setup) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.setup = std::move(setup);
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "menuitem.unmarked check, menuitem.unmarked radio {"
                                  " -gtk-icon-source: none; border-color: transparent; background: none;"
                                  " box-shadow: none; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(d.window), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_object_ref_sink(d.window);
  gtk_window_set_title(GTK_WINDOW(d.window), d.setup.title.c_str());
  if (GdkPixbuf* icon = PixbufFromPng(d.setup.iconPng)) {
    gtk_window_set_icon(GTK_WINDOW(d.window), icon);
    g_object_unref(icon);
  }
  GdkGeometry hints{};
  hints.min_width = d.setup.minWidth;
  hints.min_height = d.setup.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  d.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(d.window), d.box);
  d.menubar = gtk_menu_bar_new();
  gtk_box_pack_start(GTK_BOX(d.box), d.menubar, FALSE, FALSE, 0);

  d.toolbar = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(d.toolbar), GTK_TOOLBAR_ICONS);
  for (const ToolButtonSpec& spec : d.setup.tools) {
    GtkToolItem* item = nullptr;
    if (spec.id == 0) {
      item = gtk_separator_tool_item_new();
    } else {
      GtkWidget* image = nullptr;
      if (GdkPixbuf* pixbuf = PixbufFromPng(spec.png)) {
        image = gtk_image_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
      }
      item = spec.toggle ? gtk_toggle_tool_button_new() : gtk_tool_button_new(nullptr, nullptr);
      gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(item), image);
      gtk_tool_item_set_tooltip_text(item, spec.tooltip.c_str());
      d.tools.push_back({item, spec.id, spec.toggle});
      auto* binding = new Impl::CommandBinding{&d, spec.id};
      g_signal_connect_data(
          item, "clicked", G_CALLBACK(+[](GtkToolButton*, gpointer data) {
            auto* b = static_cast<Impl::CommandBinding*>(data);
            if (b->impl->updating) return;
            b->impl->Dispatch(b->id);
            // A toggle has flipped itself; show the router's answers instead,
            // the other modes' included.
            b->impl->RefreshTools();
          }),
          binding, [](gpointer data, GClosure*) { delete static_cast<Impl::CommandBinding*>(data); }, GConnectFlags(0));
    }
    gtk_toolbar_insert(GTK_TOOLBAR(d.toolbar), item, -1);
  }
  gtk_box_pack_start(GTK_BOX(d.box), d.toolbar, FALSE, FALSE, 0);

  d.view = gtk_drawing_area_new();
  gtk_widget_set_hexpand(d.view, TRUE);
  gtk_widget_set_vexpand(d.view, TRUE);
  g_signal_connect(d.view, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->setup.drawView)
                       impl->setup.drawView(cr, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
                     return TRUE;
                   }),
                   &d);
  gtk_box_pack_start(GTK_BOX(d.box), d.view, TRUE, TRUE, 0);

  d.statusbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  for (int i = 0; i < 2; ++i) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    d.panes[i] = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(d.panes[i]), 0.0f);
    // A long text must not widen the window.
    gtk_label_set_ellipsize(GTK_LABEL(d.panes[i]), PANGO_ELLIPSIZE_END);
    gtk_label_set_width_chars(GTK_LABEL(d.panes[i]), 1);
    gtk_widget_set_margin_start(d.panes[i], 3);
    gtk_widget_set_margin_end(d.panes[i], 3);
    gtk_container_add(GTK_CONTAINER(frame), d.panes[i]);
    if (i == 1) gtk_widget_set_size_request(frame, d.setup.statusPane1Width, -1);
    gtk_box_pack_start(GTK_BOX(d.statusbar), frame, i == 0, TRUE, 0);
  }
  gtk_box_pack_start(GTK_BOX(d.box), d.statusbar, FALSE, FALSE, 0);

  if (!d.setup.accelerators.empty()) {
    GtkAccelGroup* group = gtk_accel_group_new();
    for (const AcceleratorSpec& a : d.setup.accelerators) {
      guint key = 0;
      GdkModifierType mods = GdkModifierType(0);
      gtk_accelerator_parse(a.keys.c_str(), &key, &mods);
      if (key == 0) continue;
      d.accels.push_back(std::make_unique<Impl::CommandBinding>(Impl::CommandBinding{&d, a.id}));
      GClosure* closure =
          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
                           auto* b = static_cast<Impl::CommandBinding*>(data);
                           if (b->impl->setup.router == nullptr) return FALSE;
                           return b->impl->setup.router->Dispatch(b->id) ? TRUE : FALSE;
                         }),
                         d.accels.back().get(), nullptr);
      gtk_accel_group_connect(group, key, mods, GTK_ACCEL_VISIBLE, closure);
    }
    gtk_window_add_accel_group(GTK_WINDOW(d.window), group);
    g_object_unref(group);
  }

  g_signal_connect(d.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->setup.onClose) impl->setup.onClose();
                     return TRUE;
                   }),
                   &d);
  // Another client destroyed the window (a kill tool, a session ending):
  // treated as a close request, so the program saves and ends rather than
  // running on without a window.
  g_signal_connect(d.window, "destroy-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     // The destroy reports the window as withdrawn and
                     // minimised; the placement kept is the one last seen.
                     impl->state =
                         GdkWindowState(impl->state & ~(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
                     if (impl->setup.onClose) impl->setup.onClose();
                     return TRUE;
                   }),
                   &d);
  g_signal_connect(d.window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->state = e->new_window_state;
                     return FALSE;
                   }),
                   &d);
  g_signal_connect(d.window, "configure-event", G_CALLBACK(&Impl::OnConfigure), &d);

  d.toolbarTimer = std::make_unique<Timer>(100, [this] { RefreshToolbar(); });
}

FrameWindow::~FrameWindow() {
  impl_->toolbarTimer.reset();
  if (impl_->closeSource != 0) g_source_remove(impl_->closeSource);
  gtk_widget_destroy(impl_->window);
  g_object_unref(impl_->window);
}

void FrameWindow::SetMenu(const MenuModel& menu) {
  Impl& d = *impl_;
  GList* children = gtk_container_get_children(GTK_CONTAINER(d.menubar));
  for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  d.menuGroups.clear();
  d.BuildMenu(GTK_MENU_SHELL(d.menubar), menu);
  gtk_widget_show_all(d.menubar);
}

void FrameWindow::Place(const Rect& normal, bool maximized) {
  Impl& d = *impl_;
  gtk_window_move(GTK_WINDOW(d.window), normal.left, normal.top);
  gtk_window_resize(GTK_WINDOW(d.window), std::max(normal.width(), 1), std::max(normal.height(), 1));
  d.normal = normal;
  if (maximized) gtk_window_maximize(GTK_WINDOW(d.window));
}

void FrameWindow::PlaceDefault() {
  Rect area = PrimaryWorkArea();
  int w = std::min(800, area.width()), h = std::min(600, area.height());
  int x = area.left + (area.width() - w) / 2, y = area.top + (area.height() - h) / 2;
  Place(Rect{x, y, x + w, y + h}, false);
}

void FrameWindow::Show() {
  gtk_widget_show_all(impl_->window);
  RefreshToolbar();
}

Rect FrameWindow::NormalRect() const { return impl_->normal; }
bool FrameWindow::IsMaximized() const { return (impl_->state & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
bool FrameWindow::IsMinimized() const { return (impl_->state & GDK_WINDOW_STATE_ICONIFIED) != 0; }

void FrameWindow::SetStatusText(int pane, std::string_view text) {
  if (pane < 0 || pane > 1) return;
  const std::string whole(text);
  gtk_label_set_text(GTK_LABEL(impl_->panes[pane]), whole.c_str());
  // A failure's text ends with what to change (a preference and its file),
  // the part the window's width cuts first.
  gtk_widget_set_tooltip_text(impl_->panes[pane], whole.empty() ? nullptr : whole.c_str());
}

std::string FrameWindow::StatusText(int pane) const {
  if (pane < 0 || pane > 1) return {};
  return gtk_label_get_text(GTK_LABEL(impl_->panes[pane]));
}

std::string FrameWindow::StatusTooltip(int pane) const {
  if (pane < 0 || pane > 1) return {};
  gchar* text = gtk_widget_get_tooltip_text(impl_->panes[pane]);
  std::string tip = text != nullptr ? text : "";
  g_free(text);
  return tip;
}

void FrameWindow::PaintStatusNow() { impl_->PaintRegionNow(impl_->statusbar); }
void FrameWindow::PaintViewNow() { impl_->PaintRegionNow(impl_->view); }
void FrameWindow::PaintWindowNow() { impl_->PaintRegionNow(impl_->window); }

void FrameWindow::CloseLater() {
  if (impl_->closeSource != 0) return;
  impl_->closeSource = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->closeSource = 0;
        if (impl->setup.onClose) impl->setup.onClose();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

void FrameWindow::Hide() { gtk_widget_hide(impl_->window); }

void FrameWindow::AcceptDroppedFiles() {
  // The toolkit answers the drop itself (GTK_DEST_DEFAULT_ALL), so the
  // source sees it taken and no handler of ours reads the data.
  gtk_drag_dest_set(impl_->window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(impl_->window);
}

void FrameWindow::SetTitle(std::string_view title) {
  gtk_window_set_title(GTK_WINDOW(impl_->window), std::string(title).c_str());
}

std::string FrameWindow::Title() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(impl_->window));
  return title != nullptr ? title : "";
}

void FrameWindow::InvalidateView() { gtk_widget_queue_draw(impl_->view); }

void FrameWindow::RefreshToolbar() { impl_->RefreshTools(); }

void FrameWindow::Impl::RefreshTools() {
  if (setup.router == nullptr) return;
  updating = true;
  for (ToolBinding& t : tools) {
    CmdUI ui = setup.router->Query(t.id);
    gtk_widget_set_sensitive(GTK_WIDGET(t.item), ui.enabled);
    if (t.toggle) gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(t.item), ui.check != 0);
  }
  updating = false;
}

unsigned long FrameWindow::XWindowId() const {
  GdkWindow* w = gtk_widget_get_window(impl_->window);
  return w != nullptr ? GDK_WINDOW_XID(w) : 0;
}

void* FrameWindow::ToolkitWindow() const { return impl_->window; }

void* FrameWindow::ViewWidget() const { return impl_->view; }

void FrameWindow::PopupMenu(const MenuModel& menu) {
  GtkWidget* popup = gtk_menu_new();
  const size_t first = impl_->menuGroups.size();
  impl_->BuildMenu(GTK_MENU_SHELL(popup), menu);
  // The popup's item groups go with it, not with the frame's menus.
  auto* groups = new std::vector<std::unique_ptr<Impl::MenuGroup>>();
  for (size_t i = first; i < impl_->menuGroups.size(); ++i) groups->push_back(std::move(impl_->menuGroups[i]));
  impl_->menuGroups.resize(first);
  g_object_set_data_full(G_OBJECT(popup), "rvo-menu-groups", groups, [](gpointer data) {
    delete static_cast<std::vector<std::unique_ptr<Impl::MenuGroup>>*>(data);
  });
  gtk_menu_attach_to_widget(GTK_MENU(popup), impl_->view, nullptr);
  // The menu goes once it is closed; its group stays with the frame's.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         [](gpointer w) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(w));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  gtk_widget_show_all(popup);
  gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
}

}  // namespace gui
