// The shell over GTK 3 and WebKitGTK 4.1: the page from our own scheme with the view kept in
// our origin, the web view's messages handed to the bridge, event delivery, a new process for a
// page whose process ended, and the web view in the main window. The window itself, the page's
// dialogs and the environment set up before GTK starts have files of their own beside this one.
// Every callback gets its state as user data.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/app_data.hpp"
#include "platform/file_system.hpp"
#include "platform/scheduling.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/gtk/environment.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/page_dialogs.hpp"
#include "shell/page_scripts.hpp"
#include "shell/shell.hpp"

namespace qlm::shell {

namespace {

// Events queued meanwhile reach the page in one call, ten times a second: the page draws a
// transfer's percent no more often than that, and every delivery wakes this thread and the web
// view's between their frames. Delivered at 60 a second, a fast download's events made frames
// late more often.
constexpr guint kEventFrameMs = 100;
// A page whose process ends again this soon after the last reload is loaded again only after
// this pause, so that a page that kills its process at once cannot keep a core busy.
constexpr gint64 kReloadPauseUs = 2'000'000;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "quillmere-companion: %s\n", message.c_str());
  exit_now(101);
}

// The run's bridge key, from the kernel's random source. Without it no call could be told
// from a forged one, so the program does not start.
std::string make_bridge_key() {
  unsigned char random[kBridgeKeyBytes];
  std::size_t filled = 0;
  while (filled < sizeof random) {
    ssize_t n = getrandom(random + filled, sizeof random - filled, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      fatal("running the application failed: no random bytes for the bridge");
    filled += std::size_t(n);
  }
  return bridge_key_text(random);
}

std::string page_uri(const config::WindowConfig& w) {
  std::string url = w.url;
  if (!url.empty() && url.front() == '/')
    url.erase(0, 1);
  return std::string(config::kPageOrigin) + "/" + url;
}

// ---- the shell -------------------------------------------------------------------------------

struct Shell;
void emit_event(Shell& s, const std::string& name, const std::string& payload_json);
void deliver_queued_events(Shell& s);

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

struct PendingReply;

// The process has one shell, alive until the process ends.
struct Shell {
  Shell(config::AppContext context, std::vector<Plugin> plugins, CommandHandler handler)
      : ctx(std::move(context)), win_cfg(ctx.windows.front()),
        plugin_scripts(page_scripts_of(plugins)), app(make_app_handle(*this, ctx.identifier)),
        window(win_cfg.label),
        bridge(ctx.authority, win_cfg, window, events, std::move(plugins), std::move(handler), app),
        bridge_key(make_bridge_key()) {}

  config::AppContext ctx;
  config::WindowConfig win_cfg;
  std::vector<std::string> plugin_scripts;
  EventHub events;
  std::atomic<bool> flush_scheduled{false};
  AppHandlePtr app;
  GtkMainWindow window;
  Bridge bridge;
  const std::string bridge_key; // never logged
  // The page's calls still owed an answer (main thread only), for when its process ends.
  std::vector<std::weak_ptr<PendingReply>> pending;
  gint64 last_reload_us = 0;
  bool reload_scheduled = false;
  // Counts the documents the view has shown, so that an answer meant for one document never
  // reaches the next, even one of our own.
  unsigned document = 0;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  DialogOwner dialogs{window, ctx.product_name, view, document};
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

// One page call's reply, answered exactly once: by its handler; with an error when its last
// responder goes away unanswered, so the page never waits for ever; or with that error at once
// when the page's process ends, since no answer can reach that page any more.
struct PendingReply {
  // Both ref'd, and touched on the main thread only.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string name;
  std::atomic<bool> answered{false};
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string n)
      : reply(r), context(c), name(std::move(n)) {}
  // Main thread.
  void abandon() {
    if (!answered.exchange(true))
      send_reply(reply, context, CommandAnswer::failure(unanswered_text(name)));
  }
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

Responder make_responder(Shell& s, WebKitScriptMessageReply* reply, JSCValue* message,
                         const std::string& name) {
  auto pending = std::make_shared<PendingReply>(
      webkit_script_message_reply_ref(reply),
      JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), name);
  std::erase_if(s.pending, [](const auto& p) { return p.expired(); });
  s.pending.push_back(pending);
  return Responder([&s, pending](CommandAnswer a) {
    if (pending->answered.exchange(true))
      return; // the page it was for has gone
    // What the command emitted before it answered reaches the page first, not a frame of the
    // event queue after the answer: a transfer's closing 100 % before its end.
    on_main_thread([&s, pending, a = std::move(a)] {
      deliver_queued_events(s);
      send_reply(pending->reply, pending->context, a);
    });
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  char* text = jsc_value_to_json(value, 0);
  PageCall call = read_page_message(text ? text : "", s.bridge_key);
  g_free(text);
  Responder responder = make_responder(s, reply, value, call.name);
  // WebKitGTK does not say which frame posted a message: the top document's address says
  // whose page it is, and the run's key, which only the bridge script in the top frame holds,
  // says that the top document posted it.
  const char* uri = webkit_web_view_get_uri(s.view);
  Caller caller = caller_of(uri ? uri : "", call.poster);
  s.bridge.handle_call(std::move(call), caller, responder);
  return TRUE;
}

// ---- events ----------------------------------------------------------------------------------

// Main thread. A flush already scheduled then finds the queue empty, or what came since.
void deliver_queued_events(Shell& s) {
  s.flush_scheduled = false;
  auto batch = s.events.take();
  std::string script = s.events.delivery_script(batch);
  if (!script.empty())
    webkit_web_view_evaluate_javascript(s.view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean flush_events(gpointer data) {
  deliver_queued_events(*static_cast<Shell*>(data));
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

// ---- the web view ----------------------------------------------------------------------------

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer window) {
  static_cast<GtkMainWindow*>(window)->note_press(*e);
  return FALSE; // the web view handles the press as usual
}

// A link out that the view refused, handed to the link opener.
void open_link(Shell& s, const std::string& url) {
  s.bridge.open_link(url, Responder([url](CommandAnswer a) {
                       if (!a.ok)
                         std::fprintf(stderr, "quillmere-companion: cannot open %s: %s\n",
                                      url.c_str(), a.body.c_str());
                     }));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  // New windows are never opened; links meant for one go through the link opener's script.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The view never leaves our origin: the chooser's paths and the bridge are for our page
  // alone. A followed link out goes to the desktop's handler instead, when the user clicked it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    switch (destination_of(target)) {
    case Destination::ours:
    case Destination::no_address: // frames only: the response below keeps the top frame off
      return FALSE;
    case Destination::link_out:
      if (webkit_navigation_action_is_user_gesture(action))
        open_link(s, target);
      break;
    case Destination::refused:
      break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
      return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (destination_of(uri ? uri : "") != Destination::ours) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// ---- downloads -------------------------------------------------------------------------------

// The page never writes into the file system itself: files come and go through the commands
// alone. A download the view starts (an <a download>, a blob: or data: address, a response it
// cannot show) would otherwise land in the user's folders, over a file of the same name, with
// no dialog. It is cancelled before any destination is named, so nothing is ever written.
gboolean on_download_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE; // no destination: the default one is never chosen
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
  webkit_download_cancel(download);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string shown = uri ? uri : "";
  if (shown.size() > 80)
    shown = shown.substr(0, 80) + "...";
  std::fprintf(stderr, "quillmere-companion: a download of %s was refused\n", shown.c_str());
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

// ---- the page's process ----------------------------------------------------------------------

gboolean reload_page(gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  s.reload_scheduled = false;
  s.last_reload_us = g_get_monotonic_time();
  webkit_web_view_load_uri(s.view, page_uri(s.win_cfg).c_str());
  return G_SOURCE_REMOVE;
}

// The page's process has gone, and with it the page: every call it was owed is answered, and
// the page is loaded again into a new process, in the same window. It finds its language and
// folders in its local storage, as after a restart.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  for (auto& weak : std::exchange(s.pending, {}))
    if (auto pending = weak.lock())
      pending->abandon();
  s.events.clear_listeners();
  ++s.document;
  std::fprintf(stderr,
               "quillmere-companion: the page's process ended (%s); loading the page again\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  if (s.reload_scheduled)
    return;
  const gint64 since_us = g_get_monotonic_time() - s.last_reload_us;
  if (s.last_reload_us != 0 && since_us < kReloadPauseUs) {
    s.reload_scheduled = true;
    g_timeout_add(guint((kReloadPauseUs - since_us) / 1000), reload_page, &s);
  } else {
    reload_page(&s);
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without subscriptions; the old one's handlers are gone.
  if (event == WEBKIT_LOAD_COMMITTED) {
    Shell& s = *static_cast<Shell*>(data);
    s.events.clear_listeners();
    ++s.document;
  }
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

// The web view's processes write with the usual umask (local storage 0644, its folders 0755),
// and the page's storage holds the last folders per device: its folders are made, or narrowed
// to, the user's alone before any web process starts, so that nothing they write inside can be
// read by others. A folder that cannot be kept private is reported; the page still runs.
void keep_owner_only(const std::string& folder) {
  auto made = platform::create_directories(folder, platform::NewEntryAccess::owner_only);
  if (made)
    made = platform::restrict_to_owner(folder);
  if (!made)
    std::fprintf(stderr, "quillmere-companion: the folder %s cannot be made private (0700): %s\n",
                 folder.c_str(), made.error().c_str());
}

WebKitWebsiteDataManager* data_manager(const Shell& s) {
  // Persistent, under the application folder, so that the page's local storage survives a
  // restart. Without a data folder the page still runs, forgetting its preferences. What WebKit
  // only caches is disposable and goes where the desktop keeps caches ($XDG_CACHE_HOME), which
  // backups skip and cleaners may empty.
  auto dir = s.app->app_data_dir();
  if (!dir)
    return webkit_website_data_manager_new_ephemeral();
  std::string data = *dir + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + s.ctx.identifier;
  keep_owner_only(*dir);
  keep_owner_only(data);
  keep_owner_only(cache);
  return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

void build_window(Shell& s) {
  const auto& w = s.win_cfg;
  WebKitWebsiteDataManager* manager = data_manager(s);
  s.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One local page, served from memory: WebKit's caches for browsing (back-forward pages,
  // decoded resources kept for other pages, the disk cache) would only hold memory.
  webkit_web_context_set_cache_model(s.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  refuse_downloads(s.web_context);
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
  std::vector<std::string> scripts = {bridge_script_with_key(scripts::bridge_js(), s.bridge_key),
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
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &s);
#ifndef QLM_AUTOMATION
  // Under automation WebKit's own dialogs stay: WebDriver sees and answers only those.
  g_signal_connect(s.view, "script-dialog", G_CALLBACK(on_script_dialog), &s.dialogs);
#endif
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(s.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &s.dialogs);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), &s);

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
  // Both before GTK and WebKit start threads of their own (setenv is not thread-safe) and
  // before the web processes, which inherit the environment, are started.
  stay_off_missing_session_bus();
  paint_on_cpu_without_gpu();
  // Before the web view's processes and GTK's threads start, so that they inherit it: the
  // window stays smooth while a transfer keeps a core busy.
  platform::prefer_short_time_slices();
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
