// The main window: its frameless resize borders, its state as the window manager reports it,
// and the moves and resizes started from the page.
#include "shell/gtk/main_window.hpp"

#include "shell/shell.hpp"

namespace qlm::shell {

namespace {

// A maximize request is answered when the window manager has applied it, or after this long.
constexpr guint kMaximizeAnswerTimeoutMs = 1000;
// The frameless window's resize borders: a strip along each edge and a larger square at each
// corner, laid over the page's edge so that the page keeps its layout.
constexpr int kResizeBorderPx = 5;
constexpr int kResizeCornerPx = 14;

GdkPixbuf* load_icon(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader)
    return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon)
      g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

struct ResizeBorder {
  GdkWindowEdge edge;
  const char* cursor; // a name from the CSS cursor names, which every cursor theme knows
  GtkAlign halign, valign;
  int width, height; // -1: along the whole edge
};

gboolean on_resize_border_press(GtkWidget* border, GdkEventButton* e, gpointer window) {
  if (e->button != 1 || e->type != GDK_BUTTON_PRESS)
    return FALSE;
  auto edge = GdkWindowEdge(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(border), "qlm-edge")));
  gtk_window_begin_resize_drag(GTK_WINDOW(window), edge, int(e->button), int(e->x_root),
                               int(e->y_root), e->time);
  return TRUE;
}

void on_resize_border_realize(GtkWidget* border, gpointer cursor_name) {
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(border),
                                               static_cast<const char*>(cursor_name));
  if (!cursor)
    return;
  gdk_window_set_cursor(gtk_widget_get_window(border), cursor);
  g_object_unref(cursor);
}

} // namespace

Result<void> GtkMainWindow::save_screenshot(const std::string& png_path) const {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot)
    return err("the screen cannot be read");
  GError* e = nullptr;
  bool ok = gdk_pixbuf_save(shot, png_path.c_str(), "png", &e, nullptr);
  g_object_unref(shot);
  if (!ok) {
    std::string text = e ? e->message : "cannot save the screenshot";
    g_clear_error(&e);
    return err(text);
  }
  return {};
}

void GtkMainWindow::when_maximize_applied(std::function<void()> applied) {
  maximize_waiters_.push_back(std::move(applied));
  g_timeout_add(
      kMaximizeAnswerTimeoutMs,
      [](gpointer self) -> gboolean {
        static_cast<GtkMainWindow*>(self)->answer_maximize_waiters();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkMainWindow::start_dragging() {
  // The move starts from the press that the page is handling, and only while the primary
  // button is still down: a move started after the release would follow the pointer until
  // the next click.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkModifierType mask = GdkModifierType(0);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_device_get_state(pointer, gtk_widget_get_window(widget_), nullptr, &mask);
  if (press_.valid && (mask & GDK_BUTTON1_MASK))
    gtk_window_begin_move_drag(gtk_window(), 1, int(press_.x_root), int(press_.y_root),
                               press_.time);
}

gboolean GtkMainWindow::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto& w = *static_cast<GtkMainWindow*>(self);
  w.state_ = e->new_window_state;
  w.show_resize_borders();
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    w.answer_maximize_waiters();
  return FALSE;
}

GtkWidget* GtkMainWindow::with_resize_borders(GtkWidget* content) {
  constexpr int b = kResizeBorderPx, c = kResizeCornerPx;
  // The edges first, so that the corners lie over their ends.
  static const ResizeBorder borders[] = {
      {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, -1, b},
      {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, -1, b},
      {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, b, -1},
      {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, b, -1},
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, c, c},
      {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, c, c},
      {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, c, c},
      {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, c, c},
  };
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  for (const auto& r : borders) {
    // An event box with a window of its own: it takes the presses and carries the cursor, and
    // draws nothing over the page.
    GtkWidget* border = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(border), TRUE);
    gtk_widget_set_halign(border, r.halign);
    gtk_widget_set_valign(border, r.valign);
    gtk_widget_set_size_request(border, r.width, r.height);
    gtk_widget_add_events(border, GDK_BUTTON_PRESS_MASK);
    gtk_widget_set_no_show_all(border, TRUE);
    g_object_set_data(G_OBJECT(border), "qlm-edge", GINT_TO_POINTER(int(r.edge)));
    g_signal_connect(border, "button-press-event", G_CALLBACK(on_resize_border_press), widget_);
    g_signal_connect(border, "realize", G_CALLBACK(on_resize_border_realize),
                     const_cast<char*>(r.cursor));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), border);
    resize_borders_.push_back(border);
  }
  return overlay;
}

void GtkMainWindow::build(const config::WindowConfig& w, GtkWidget* content,
                          std::string_view icon_png) {
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = gtk_window();
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_default_size(win, w.width, w.height);
  if (w.min_width > 0 && w.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(win, w.decorations);
  gtk_window_set_resizable(win, w.resizable);
  gtk_window_set_deletable(win, w.closable);
  gtk_window_set_keep_above(win, w.always_on_top);
  gtk_window_set_keep_below(win, w.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, w.skip_taskbar);
  gtk_window_set_accept_focus(win, w.focusable);
  gtk_window_set_focus_on_map(win, w.focus);
  gtk_window_set_position(win, w.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (w.visible_on_all_workspaces)
    gtk_window_stick(win);
  if (GdkPixbuf* icon = load_icon(icon_png)) {
    gtk_window_set_icon(win, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  if (w.maximized)
    gtk_window_maximize(win);
  if (w.fullscreen)
    gtk_window_fullscreen(win);
  // A frameless window has no frame to pull: the shell gives it borders of its own.
  const bool own_borders = w.resizable && !w.decorations;
  gtk_container_add(GTK_CONTAINER(widget_), own_borders ? with_resize_borders(content) : content);
  g_signal_connect(widget_, "window-state-event", G_CALLBACK(on_window_state), this);
  // Closing the only window ends the process with 0 from inside the loop; running commands
  // are abandoned with it.
  g_signal_connect(widget_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { exit_now(0); }),
                   nullptr);
  show_resize_borders();
}

} // namespace qlm::shell
