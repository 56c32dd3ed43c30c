// The shell over GTK 3 and WebKitGTK 4.1: the main window, the page from our own scheme, the
// web view's messages handed to the bridge, event delivery, and the GTK side of the window's
// own commands. Every callback gets its state as user data.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/app_data.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/page_scripts.hpp"
#include "shell/shell.hpp"
#include "support/json_write.hpp"

namespace qlm::shell {

namespace {

// Frames of about 60 per second: events queued meanwhile reach the page in one call.
constexpr guint kEventFrameMs = 16;
// A maximize request is answered when the window manager has applied it, or after this long.
constexpr guint kMaximizeAnswerTimeoutMs = 1000;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "quillmere-companion: %s\n", message.c_str());
  exit_now(101);
}

std::string page_uri(const config::WindowConfig& w) {
  std::string url = w.url;
  if (!url.empty() && url.front() == '/')
    url.erase(0, 1);
  return std::string(config::kPageOrigin) + "/" + url;
}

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

// ---- the window ------------------------------------------------------------------------------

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

  std::string label_;
  GtkWidget* widget_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  LastPress press_;
  std::vector<std::function<void()>> maximize_waiters_;
};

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
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    w.answer_maximize_waiters();
  return FALSE;
}

void GtkMainWindow::build(const config::WindowConfig& w, GtkWidget* content,
                          std::string_view icon_png) {
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = gtk_window();
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_default_size(win, w.width, w.height);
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
  gtk_container_add(GTK_CONTAINER(widget_), content);
  g_signal_connect(widget_, "window-state-event", G_CALLBACK(on_window_state), this);
  // Closing the only window ends the process with 0 from inside the loop; running commands
  // are abandoned with it.
  g_signal_connect(widget_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { exit_now(0); }),
                   nullptr);
}

// ---- the shell -------------------------------------------------------------------------------

struct Shell;
void emit_event(Shell& s, const std::string& name, const std::string& payload_json);

AppHandlePtr make_app_handle(Shell& s, std::string identifier) {
  auto app = std::make_shared<AppHandle>();
  app->emit = [&s](const std::string& name, const std::string& payload_json) {
    emit_event(s, name, payload_json);
  };
  app->app_data_dir = [identifier = std::move(identifier)] {
    return platform::app_data_dir(identifier);
  };
  return app;
}

std::vector<std::string> page_scripts_of(const std::vector<Plugin>& plugins) {
  std::vector<std::string> sources;
  for (const auto& p : plugins)
    if (!p.page_script.empty())
      sources.push_back(p.page_script);
  return sources;
}

// The process has one shell, alive until the process ends.
struct Shell {
  Shell(config::AppContext context, std::vector<Plugin> plugins, CommandHandler handler)
      : ctx(std::move(context)), win_cfg(ctx.windows.front()),
        plugin_scripts(page_scripts_of(plugins)), app(make_app_handle(*this, ctx.identifier)),
        window(win_cfg.label), bridge(ctx.authority, win_cfg, window, events, std::move(plugins),
                                      std::move(handler), app) {}

  config::AppContext ctx;
  config::WindowConfig win_cfg;
  std::vector<std::string> plugin_scripts;
  EventHub events;
  std::atomic<bool> flush_scheduled{false};
  AppHandlePtr app;
  GtkMainWindow window;
  Bridge bridge;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
};

// ---- answers ---------------------------------------------------------------------------------

// The answer is made in the message's own script context: a second JavaScript context created
// in this process before the web view loads keeps the page from ever loading.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const CommandAnswer& answer) {
  std::string text = reply_text(answer);
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* v = jsc_value_new_string_from_bytes(context, bytes);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  g_bytes_unref(bytes);
}

// One page call's reply, answered exactly once: a call that is dropped without an answer is
// answered with an error when its last responder goes away, so the page never waits for ever.
struct PendingReply {
  // Both ref'd, and touched on the main thread only.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string name;
  std::atomic<bool> answered{false};
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string n)
      : reply(r), context(c), name(std::move(n)) {}
  ~PendingReply() {
    auto* r = reply;
    auto* c = context;
    bool dropped = !answered.load();
    std::string text = unanswered_text(name);
    on_main_thread([r, c, dropped, text] {
      if (dropped)
        send_reply(r, c, CommandAnswer::failure(text));
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

Responder make_responder(WebKitScriptMessageReply* reply, JSCValue* message,
                         const std::string& name) {
  auto pending = std::make_shared<PendingReply>(
      webkit_script_message_reply_ref(reply),
      JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), name);
  return Responder([pending](CommandAnswer a) {
    pending->answered = true;
    on_main_thread(
        [pending, a = std::move(a)] { send_reply(pending->reply, pending->context, a); });
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  char* text = jsc_value_to_json(value, 0);
  PageCall call = read_page_message(text ? text : "");
  g_free(text);
  Responder responder = make_responder(reply, value, call.name);
  // WebKitGTK does not say which frame posted a message, so the top document's address stands
  // for it. Only the main frame of our own origin carries the bridge; the policy keeps other
  // origins out of frames, and the bridge refuses whatever a foreign document posts.
  const char* uri = webkit_web_view_get_uri(s.view);
  s.bridge.handle_call(std::move(call), caller_for_top_document(uri ? uri : ""), responder);
  return TRUE;
}

// ---- events ----------------------------------------------------------------------------------

gboolean flush_events(gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  s.flush_scheduled = false;
  auto batch = s.events.take();
  std::string script = s.events.delivery_script(batch);
  if (!script.empty())
    webkit_web_view_evaluate_javascript(s.view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void emit_event(Shell& s, const std::string& name, const std::string& payload_json) {
  s.events.push(name, payload_json);
  // g_timeout_add attaches to the default main context and may be called from any thread.
  if (!s.flush_scheduled.exchange(true))
    g_timeout_add(kEventFrameMs, flush_events, &s);
}

// ---- serving the page ------------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& s = *static_cast<const Shell*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool ours = uri && g_strcmp0(g_uri_get_host(uri), config::kPageHost) == 0;
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri)
    g_uri_unref(uri);
  auto asset = ours ? serve_asset(s.ctx, path) : std::nullopt;
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (asset->csp)
    soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the package chooser ---------------------------------------------------------------------

// One open dialog: the web view's request (ref'd) and the view to tell the chosen paths.
struct ChooserRequest {
  WebKitWebView* view;
  WebKitFileChooserRequest* request;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserRequest> chooser(static_cast<ChooserRequest*>(data));
  WebKitFileChooserRequest* request = chooser->request;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next)
      paths.emplace_back(static_cast<char*>(f->data));
    g_slist_free_full(files, g_free);
    // The paths reach the page's script before the selection does: both travel in order over
    // the same channel to the web process.
    std::string script = "window.__QLM_CHOSEN__(" + to_compact_json(nlohmann::json(paths)) + ");";
    webkit_web_view_evaluate_javascript(chooser->view, script.data(), gssize(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<const char*> argv;
    for (auto& p : paths)
      argv.push_back(p.c_str());
    argv.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, argv.data());
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer data) {
  const Shell& s = *static_cast<const Shell*>(data);
  g_object_ref(request);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Open", s.window.gtk_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog),
                                       webkit_file_chooser_request_get_select_multiple(request));
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
  auto* chooser = new ChooserRequest{view, request};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

// ---- the web view ----------------------------------------------------------------------------

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer window) {
  static_cast<GtkMainWindow*>(window)->note_press(*e);
  return FALSE; // the web view handles the press as usual
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // New windows are never opened; links meant for one go through the link opener's script.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer events) {
  // A new document starts without subscriptions; the old one's handlers are gone.
  if (event == WEBKIT_LOAD_COMMITTED)
    static_cast<EventHub*>(events)->clear_listeners();
}

#ifdef QLM_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.ctx.product_name.c_str());
  const auto& v = s.ctx.package.version;
  webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), &s);
}
#endif

WebKitUserScript* page_script(const std::string& source) {
  static const char* const allow[] = {"qlm://localhost/*", nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

WebKitWebsiteDataManager* data_manager(const Shell& s) {
  // Persistent, under the application folder, so that the page's local storage survives a
  // restart. Without a data folder the page still runs, forgetting its preferences.
  auto dir = s.app->app_data_dir();
  if (!dir)
    return webkit_website_data_manager_new_ephemeral();
  std::string data = *dir + "/webview";
  std::string cache = *dir + "/webview-cache";
  return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

void build_window(Shell& s) {
  const auto& w = s.win_cfg;
  WebKitWebsiteDataManager* manager = data_manager(s);
  s.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(s.web_context, config::kPageScheme, on_scheme_request, &s,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(s.web_context), config::kPageScheme);
#ifdef QLM_AUTOMATION
  webkit_web_context_set_automation_allowed(s.web_context, TRUE);
  g_signal_connect(s.web_context, "automation-started", G_CALLBACK(on_automation_started), &s);
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::qlm",
                   G_CALLBACK(on_script_message), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qlm", nullptr);
  std::vector<std::string> scripts = {std::string(scripts::bridge_js()),
                                      std::string(scripts::drag_js()),
                                      std::string(scripts::chooser_js())};
  scripts.insert(scripts.end(), s.plugin_scripts.begin(), s.plugin_scripts.end());
  for (const auto& src : scripts) {
    WebKitUserScript* us = page_script(src);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !w.javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context,
                                        "user-content-manager", content, "settings", settings,
#ifdef QLM_AUTOMATION
                                        "is-controlled-by-automation", TRUE,
#endif
                                        nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(s.view, "button-press-event", G_CALLBACK(on_button_press), &s.window);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(s.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), &s.events);

  s.window.build(w, GTK_WIDGET(s.view), s.ctx.default_icon_png);

  webkit_web_view_load_uri(s.view, page_uri(w).c_str());
  gtk_widget_show_all(s.window.widget());
  if (w.focus)
    gtk_window_present(s.window.gtk_window());
}

} // namespace

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler h) {
  handler_ = std::move(h);
  return *this;
}

void Builder::run(config::AppContext ctx) {
  if (ctx.windows.empty())
    fatal("running the application failed: the context names no window");
  // The program's own name for the desktop (window class, matching the .desktop entry).
  g_set_prgname("quillmere-companion");
  g_set_application_name(ctx.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    fatal("running the application failed: cannot open the display");

  // Lives until the process ends: every callback holds a pointer into it.
  auto* s = new Shell(std::move(ctx), std::move(plugins_), std::move(handler_));
  if (s->win_cfg.create)
    build_window(*s);
  gtk_main();
  exit_now(0);
}

} // namespace qlm::shell
