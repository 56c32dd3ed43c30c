#pragma once
// The main window over GTK 3: the top-level window with its resize borders, and the window's
// own commands (maximize, minimize, drag, screenshot) as the bridge asks for them.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_context.hpp"
#include "shell/bridge.hpp"
#include "support/result.hpp"

namespace qlm::shell {

struct LastPress {
  bool valid = false;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
};

class GtkMainWindow final : public Window {
public:
  explicit GtkMainWindow(std::string label) : label_(std::move(label)) {}

  // The top-level window around `content`, configured as `w` says.
  void build(const config::WindowConfig& w, GtkWidget* content, std::string_view icon_png);
  GtkWidget* widget() const { return widget_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(widget_); }
  // The web view's primary-button presses, the ones a move can start from.
  void note_press(const GdkEventButton& e) {
    if (e.button == 1 && e.type == GDK_BUTTON_PRESS)
      press_ = LastPress{true, e.x_root, e.y_root, e.time};
  }

  std::string label() const override { return label_; }
  bool is_maximized() const override { return state_ & GDK_WINDOW_STATE_MAXIMIZED; }
  bool is_minimized() const override { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
  bool is_visible() const override { return gtk_widget_is_visible(widget_); }
  std::pair<int, int> size() const override {
    int w = 0, h = 0;
    gtk_window_get_size(gtk_window(), &w, &h);
    return {w, h};
  }
  Result<void> save_screenshot(const std::string& png_path) const override;

  bool is_decorated() const override { return gtk_window_get_decorated(gtk_window()); }
  bool is_resizable() const override { return gtk_window_get_resizable(gtk_window()); }
  std::string title() const override {
    const char* t = gtk_window_get_title(gtk_window());
    return t ? t : "";
  }
  int scale_factor() const override { return gtk_widget_get_scale_factor(widget_); }
  void minimize() override { gtk_window_iconify(gtk_window()); }
  void toggle_maximize() override {
    if (state_ & GDK_WINDOW_STATE_MAXIMIZED)
      gtk_window_unmaximize(gtk_window());
    else
      gtk_window_maximize(gtk_window());
  }
  void when_maximize_applied(std::function<void()> applied) override;
  void start_dragging() override;
  void close() override { gtk_window_close(gtk_window()); }

private:
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  void answer_maximize_waiters() {
    for (auto& applied : std::exchange(maximize_waiters_, {}))
      applied();
  }
  // The page with the resize borders laid over its edges.
  GtkWidget* with_resize_borders(GtkWidget* content);
  // The borders are there only while the window has edges of its own to pull.
  void show_resize_borders() {
    const bool pullable = !(state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                      GDK_WINDOW_STATE_TILED));
    for (GtkWidget* border : resize_borders_)
      gtk_widget_set_visible(border, pullable);
  }

  std::string label_;
  GtkWidget* widget_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  LastPress press_;
  std::vector<std::function<void()>> maximize_waiters_;
  std::vector<GtkWidget*> resize_borders_;
};

} // namespace qlm::shell
