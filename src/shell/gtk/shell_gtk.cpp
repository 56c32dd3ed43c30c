// The shell over GTK 3 and WebKitGTK 4.1: the main window, the page from our own scheme, the
// command bridge with its capability check, events, and the window's own commands.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/app_data.hpp"
#include "shell/acl.hpp"
#include "shell/asset_server.hpp"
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
  if (!url.empty() && url.front() == '/') url.erase(0, 1);
  return std::string(config::kPageOrigin) + "/" + url;
}

bool is_our_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin = config::kPageOrigin;
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/');
}

struct Shell;

class GtkWindowView final : public WindowView {
public:
  explicit GtkWindowView(Shell& s) : s_(s) {}
  std::string label() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_visible() const override;
  std::pair<int, int> size() const override;
  Result<void> save_screenshot(const std::string& png_path) const override;

private:
  Shell& s_;
};

struct LastPress {
  bool valid = false;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
};

struct Shell {
  config::AppContext ctx;
  config::WindowConfig win_cfg;
  std::vector<Plugin> plugins;
  CommandHandler handler;
  EventHub events;
  std::atomic<bool> flush_scheduled{false};
  AppHandlePtr app;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  GdkWindowState state = GdkWindowState(0);
  LastPress press;
  std::vector<Responder> maximize_waiters;
  std::unique_ptr<GtkWindowView> window_view;
};

// The process has one shell, alive until the process ends.
Shell* g_shell = nullptr;

std::string GtkWindowView::label() const { return s_.win_cfg.label; }
bool GtkWindowView::is_maximized() const { return s_.state & GDK_WINDOW_STATE_MAXIMIZED; }
bool GtkWindowView::is_minimized() const { return s_.state & GDK_WINDOW_STATE_ICONIFIED; }
bool GtkWindowView::is_visible() const { return gtk_widget_is_visible(s_.window); }
std::pair<int, int> GtkWindowView::size() const {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(s_.window), &w, &h);
  return {w, h};
}
Result<void> GtkWindowView::save_screenshot(const std::string& png_path) const {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return err("the screen cannot be read");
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

// ---- answers ---------------------------------------------------------------------------------

// The answer is made in the message's own script context: a second JavaScript context created
// in this process before the web view loads keeps the page from ever loading.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& body) {
  std::string text = (ok ? "1" : "0") + body;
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
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string n) : reply(r), context(c), name(std::move(n)) {}
  ~PendingReply() {
    auto* r = reply;
    auto* c = context;
    bool dropped = !answered.load();
    std::string text = "Command " + name + " ended without an answer";
    on_main_thread([r, c, dropped, text] {
      if (dropped) send_reply(r, c, false, text);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

Responder make_responder(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& name) {
  auto pending = std::make_shared<PendingReply>(webkit_script_message_reply_ref(reply),
                                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), name);
  return Responder([pending](CommandAnswer a) {
    pending->answered = true;
    on_main_thread([pending, a = std::move(a)] { send_reply(pending->reply, pending->context, a.ok, a.body); });
  });
}

// ---- events ----------------------------------------------------------------------------------

gboolean flush_events(gpointer) {
  Shell* s = g_shell;
  s->flush_scheduled = false;
  auto batch = s->events.take();
  std::string script = s->events.delivery_script(batch);
  if (!script.empty())
    webkit_web_view_evaluate_javascript(s->view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void emit_event(const std::string& name, const std::string& payload_json) {
  g_shell->events.push(name, payload_json);
  // g_timeout_add attaches to the default main context and may be called from any thread.
  if (!g_shell->flush_scheduled.exchange(true)) g_timeout_add(kEventFrameMs, flush_events, nullptr);
}

// ---- core plugins ----------------------------------------------------------------------------

bool label_matches(const nlohmann::json& args, const Shell& s) {
  if (!args.is_object() || !args.contains("label")) return true;
  return args["label"].is_string() && args["label"].get<std::string>() == s.win_cfg.label;
}

void answer_maximize_waiters(Shell& s) {
  for (auto& r : std::exchange(s.maximize_waiters, {})) r.respond(CommandAnswer::success("null"));
}

void toggle_maximize(Shell& s) {
  if (s.state & GDK_WINDOW_STATE_MAXIMIZED)
    gtk_window_unmaximize(GTK_WINDOW(s.window));
  else
    gtk_window_maximize(GTK_WINDOW(s.window));
}

bool window_command(Shell& s, PluginCall& c) {
  auto ok_null = [&] { c.responder.respond(CommandAnswer::success("null")); };
  auto ok_bool = [&](bool b) { c.responder.respond(CommandAnswer::success(b ? "true" : "false")); };
  if (!label_matches(c.arguments, s)) {
    c.responder.respond(CommandAnswer::failure("window not found"));
    return true;
  }
  GtkWindow* w = GTK_WINDOW(s.window);
  const std::string& cmd = c.command;
  if (cmd == "minimize") {
    gtk_window_iconify(w);
    ok_null();
  } else if (cmd == "toggle_maximize") {
    // Answered once the window manager has applied it, so that an is_maximized right after
    // the awaited toggle sees the new state.
    s.maximize_waiters.push_back(c.responder);
    toggle_maximize(s);
    g_timeout_add(kMaximizeAnswerTimeoutMs, [](gpointer) -> gboolean {
      answer_maximize_waiters(*g_shell);
      return G_SOURCE_REMOVE;
    }, nullptr);
  } else if (cmd == "internal_toggle_maximize") {
    if (s.win_cfg.resizable && s.win_cfg.maximizable) toggle_maximize(s);
    ok_null();
  } else if (cmd == "is_maximized") {
    ok_bool(s.state & GDK_WINDOW_STATE_MAXIMIZED);
  } else if (cmd == "is_minimized") {
    ok_bool(s.state & GDK_WINDOW_STATE_ICONIFIED);
  } else if (cmd == "is_visible") {
    ok_bool(gtk_widget_is_visible(s.window));
  } else if (cmd == "is_decorated") {
    ok_bool(gtk_window_get_decorated(w));
  } else if (cmd == "is_resizable") {
    ok_bool(gtk_window_get_resizable(w));
  } else if (cmd == "title") {
    c.responder.respond(CommandAnswer::success(to_compact_json(nlohmann::json(gtk_window_get_title(w)))));
  } else if (cmd == "scale_factor") {
    c.responder.respond(CommandAnswer::success(std::to_string(gtk_widget_get_scale_factor(s.window))));
  } else if (cmd == "close") {
    ok_null();
    gtk_window_close(w);
  } else if (cmd == "start_dragging") {
    // The move starts from the press that the page is handling, and only while the primary
    // button is still down: a move started after the release would follow the pointer until
    // the next click.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkModifierType mask = GdkModifierType(0);
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_device_get_state(pointer, gtk_widget_get_window(s.window), nullptr, &mask);
    if (s.press.valid && (mask & GDK_BUTTON1_MASK))
      gtk_window_begin_move_drag(w, 1, int(s.press.x_root), int(s.press.y_root), s.press.time);
    ok_null();
  } else {
    return false;
  }
  return true;
}

bool event_command(Shell& s, PluginCall& c) {
  const auto& a = c.arguments;
  auto event_name = [&]() -> std::optional<std::string> {
    if (a.is_object() && a.contains("event") && a["event"].is_string()) return a["event"].get<std::string>();
    return std::nullopt;
  };
  if (c.command == "listen") {
    auto name = event_name();
    if (!name) {
      c.responder.respond(CommandAnswer::failure("invalid args `event` for command `listen`: expected a string"));
      return true;
    }
    c.responder.respond(CommandAnswer::success(std::to_string(s.events.listen(*name))));
    return true;
  }
  if (c.command == "unlisten") {
    auto name = event_name();
    if (!name || !a.contains("eventId") || !a["eventId"].is_number_unsigned()) {
      c.responder.respond(CommandAnswer::failure("invalid args for command `unlisten`: expected `event` and `eventId`"));
      return true;
    }
    s.events.unlisten(*name, a["eventId"].get<std::uint64_t>());
    c.responder.respond(CommandAnswer::success("null"));
    return true;
  }
  return false;
}

// ---- the bridge ------------------------------------------------------------------------------

void handle_call(Shell& s, const std::string& name, nlohmann::json args, bool bytes, bool local,
                 Responder responder) {
  const auto origin = local ? config::CallOrigin::Local : config::CallOrigin::Remote;
  const bool shell_command = name.rfind(std::string(kPluginPrefix), 0) == 0;
  // Calls from any other origin meet the table, which grants them nothing (our own commands
  // have no entry either).
  if (shell_command || !local) {
    if (auto allowed = check_plugin_call(s.ctx.authority, name, s.win_cfg.label, origin); !allowed) {
      responder.respond(CommandAnswer::failure(allowed.error()));
      return;
    }
  }
  if (!shell_command) {
    bool handled = s.handler && s.handler(CommandCall{name, std::move(args), bytes, s.app, responder});
    if (!handled) responder.respond(CommandAnswer::failure(not_found_text(name)));
    return;
  }
  auto pc = split_plugin_name(name);
  bool handled = false;
  if (pc) {
    auto scope_it = s.ctx.authority.plugin_scopes.find(pc->plugin);
    PluginCall call{pc->command, name, std::move(args),
                    scope_it == s.ctx.authority.plugin_scopes.end() ? nullptr : &scope_it->second,
                    *s.window_view, responder};
    if (pc->plugin == "window") {
      handled = window_command(s, call);
    } else if (pc->plugin == "event") {
      handled = event_command(s, call);
    } else {
      for (auto& p : s.plugins)
        if (p.name == pc->plugin && p.handle) {
          handled = p.handle(call);
          break;
        }
    }
  }
  if (!handled) responder.respond(CommandAnswer::failure(not_found_text(name)));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer) {
  Shell& s = *g_shell;
  std::string name;
  nlohmann::json args;
  bool bytes = false;
  char* text = jsc_value_to_json(value, 0);
  nlohmann::json msg = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  g_free(text);
  if (msg.is_object() && msg.contains("cmd") && msg["cmd"].is_string()) {
    name = msg["cmd"].get<std::string>();
    if (msg.contains("args")) args = msg["args"];
    bytes = msg.contains("bytes") && msg["bytes"] == true;
  }
  Responder responder = make_responder(reply, value, name);
  if (name.empty()) {
    responder.respond(CommandAnswer::failure("invalid command call"));
    return TRUE;
  }
  // Only the main frame of our own origin carries the bridge; the policy keeps other origins
  // out of frames, and the check below refuses whatever a foreign document posts.
  handle_call(s, name, std::move(args), bytes, is_our_origin(webkit_web_view_get_uri(s.view)),
              responder);
  return TRUE;
}

// ---- serving the page ------------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  Shell& s = *g_shell;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool ours = uri && g_strcmp0(g_uri_get_host(uri), config::kPageHost) == 0;
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  auto asset = ours ? serve_asset(s.ctx, path) : std::nullopt;
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the package chooser ---------------------------------------------------------------------

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) paths.emplace_back(static_cast<char*>(f->data));
    g_slist_free_full(files, g_free);
    // The paths reach the page's script before the selection does: both travel in order over
    // the same channel to the web process.
    std::string script = "window.__QLM_CHOSEN__(" + to_compact_json(nlohmann::json(paths)) + ");";
    webkit_web_view_evaluate_javascript(g_shell->view, script.data(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    std::vector<const char*> argv;
    for (auto& p : paths) argv.push_back(p.c_str());
    argv.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, argv.data());
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  g_object_ref(request);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Open", GTK_WINDOW(g_shell->window), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog),
                                       webkit_file_chooser_request_get_select_multiple(request));
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

// ---- window and web view ---------------------------------------------------------------------

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer) {
  Shell& s = *g_shell;
  s.state = e->new_window_state;
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) answer_maximize_waiters(s);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->button == 1 && e->type == GDK_BUTTON_PRESS)
    g_shell->press = LastPress{true, e->x_root, e->y_root, e->time};
  return FALSE; // the web view handles the press as usual
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // New windows are never opened; links meant for one go through the link opener's script.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // A new document starts without subscriptions; the old one's handlers are gone.
  if (event == WEBKIT_LOAD_COMMITTED) g_shell->events.clear_listeners();
}

#ifdef QLM_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_shell->ctx.product_name.c_str());
  const auto& v = g_shell->ctx.package.version;
  webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}
#endif

GdkPixbuf* load_icon(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

WebKitUserScript* page_script(const std::string& source) {
  static const char* const allow[] = {"qlm://localhost/*", nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

WebKitWebsiteDataManager* data_manager(const Shell& s) {
  // Persistent, under the application folder, so that the page's local storage survives a
  // restart. Without a data folder the page still runs, forgetting its preferences.
  auto dir = s.app->app_data_dir();
  if (!dir) return webkit_website_data_manager_new_ephemeral();
  std::string data = *dir + "/webview";
  std::string cache = *dir + "/webview-cache";
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                         cache.c_str(), nullptr);
}

void build_window(Shell& s) {
  const auto& w = s.win_cfg;
  WebKitWebsiteDataManager* manager = data_manager(s);
  s.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(s.web_context, config::kPageScheme, on_scheme_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(s.web_context), config::kPageScheme);
#ifdef QLM_AUTOMATION
  webkit_web_context_set_automation_allowed(s.web_context, TRUE);
  g_signal_connect(s.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::qlm", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qlm", nullptr);
  std::vector<std::string> scripts = {std::string(scripts::bridge_js()), std::string(scripts::drag_js()),
                                      std::string(scripts::chooser_js())};
  for (const auto& p : s.plugins)
    if (!p.page_script.empty()) scripts.push_back(p.page_script);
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
  g_signal_connect(s.view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(s.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(s.window);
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
  if (w.visible_on_all_workspaces) gtk_window_stick(win);
  if (GdkPixbuf* icon = load_icon(s.ctx.default_icon_png)) {
    gtk_window_set_icon(win, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  if (w.maximized) gtk_window_maximize(win);
  if (w.fullscreen) gtk_window_fullscreen(win);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  // Closing the only window ends the process with 0 from inside the loop; running commands
  // are abandoned with it.
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { exit_now(0); }), nullptr);

  webkit_web_view_load_uri(s.view, page_uri(w).c_str());
  gtk_widget_show_all(s.window);
  if (w.focus) gtk_window_present(win);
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
  if (ctx.windows.empty()) fatal("running the application failed: the context names no window");
  // The program's own name for the desktop (window class, matching the .desktop entry).
  g_set_prgname("quillmere-companion");
  g_set_application_name(ctx.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) fatal("running the application failed: cannot open the display");

  auto* s = new Shell(); // lives until the process ends
  g_shell = s;
  s->ctx = std::move(ctx);
  s->win_cfg = s->ctx.windows.front();
  s->plugins = std::move(plugins_);
  s->handler = std::move(handler_);
  s->window_view = std::make_unique<GtkWindowView>(*s);
  auto app = std::make_shared<AppHandle>();
  app->emit = &emit_event;
  std::string identifier = s->ctx.identifier;
  app->app_data_dir = [identifier] { return platform::app_data_dir(identifier); };
  s->app = app;

  if (s->win_cfg.create) build_window(*s);
  gtk_main();
  exit_now(0);
}

} // namespace qlm::shell
