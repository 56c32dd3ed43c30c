#pragma once
// The command bridge without the toolkit: who may call what, the window's and the events' own
// commands, the plugins and the program's dispatcher, and the texts the page reads. The GTK
// side turns the web view's messages into calls here and implements Window.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "shell/event_hub.hpp"
#include "shell/shell.hpp"
#include "types/command.hpp"

namespace qlm::shell {

// Which document posted a call. Only the top-level document of our own origin is granted
// anything; a frame inside it is not, whatever its origin.
enum class Caller { own_top_document, own_sub_frame, other_origin };

// The caller a call from the top-level document at `document_uri` makes: ours only for our
// own origin exactly (scheme, host, no port), with or without a path.
Caller caller_for_top_document(std::string_view document_uri);

// Where a navigation of the view leads, judged by its address alone.
enum class Destination {
  ours,       // our own origin: any frame may go there
  link_out,   // http, https, mailto, tel: for the desktop's handler, never for the view
  no_address, // data:, blob: documents without an address of their own: for frames only,
              // the top frame is kept off them when their response comes
  refused,    // anything else, in any frame
};
Destination destination_of(std::string_view uri);

// Who posted a message, as far as the message itself tells. The web view does not say which
// frame posted, and every frame can reach the message handler; only the bridge script, which
// lives in the top frame alone, knows the run's bridge key.
enum class Poster { bridge_script, other_script };

// The caller of a message posted while the view's top document is at `top_document_uri`.
Caller caller_of(std::string_view top_document_uri, Poster poster);

// The bridge key of one run: random, made once at start, and never written anywhere but into
// the bridge script's own closure.
inline constexpr std::size_t kBridgeKeyBytes = 32;
std::string bridge_key_text(const unsigned char (&random)[kBridgeKeyBytes]);

// The bridge script with the run's key put in place of its placeholder.
std::string bridge_script_with_key(std::string_view script, std::string_view key);

enum class Payload { json, bytes };

struct PageCall {
  std::string name; // empty when the message names no command
  nlohmann::json arguments;
  Payload payload = Payload::json;
  Poster poster = Poster::other_script;
};

// A message as the page's bridge script posts it: {cmd, args, key} or {cmd, bytes: true, key}.
// Anything else comes back without a name; a missing or wrong key, from another script. The key
// is not kept.
PageCall read_page_message(std::string_view message_json, std::string_view bridge_key);

// What the file chooser lists for a file input's accept list (".apk,.xapk", "image/*"): the
// web view's own filter knows only the list's media types, so an extension-only list would list
// everything. Nothing when the list holds nothing usable: the dialog then lists every file.
struct ChooserFilter {
  std::string name;                    // the usable tokens as written, for the dialog's menu
  std::vector<std::string> patterns;   // name globs for the extensions, letters in either case
  std::vector<std::string> mime_types; // the media types, wildcards ("image/*") included
};
std::optional<ChooserFilter> chooser_filter_for(std::string_view accept);

// The script that hands the file chooser's paths to the page, or nothing when the view's top
// document at `top_document_uri` is not ours: absolute paths are for our own page only.
std::string chosen_paths_script(std::string_view top_document_uri,
                                const std::vector<std::string>& paths);

// What the page's bridge script reads: "1" and the JSON value, or "0" and the error text.
std::string reply_text(const CommandAnswer& answer);

// The answer to a call whose every responder went away unanswered.
std::string unanswered_text(std::string_view name);

// The window as the window commands need it (main thread only).
class Window : public WindowView {
public:
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual std::string title() const = 0;
  virtual int scale_factor() const = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  // Runs `applied` once the window manager has applied the next maximize change, or after a
  // while if it never does.
  virtual void when_maximize_applied(std::function<void()> applied) = 0;
  // Starts a move from the press the page is handling, if the primary button is still down.
  virtual void start_dragging() = 0;
  virtual void close() = 0;
};

class Bridge {
public:
  // `authority`, `window_config`, `window` and `events` must outlive the bridge.
  Bridge(const config::AccessAuthority& authority, const config::WindowConfig& window_config,
         Window& window, EventHub& events, std::vector<Plugin> plugins, CommandHandler handler,
         AppHandlePtr app);

  // Answers the call through `responder`, now or later (main thread).
  void handle_call(PageCall call, Caller caller, Responder responder);

  // A link that our top document followed out of our origin goes to the link opener, as the
  // page's opener script sends a link meant for a new window; `done` gets the opener's answer.
  void open_link(const std::string& url, Responder done);

private:
  bool window_command(PluginCall& c);
  bool event_command(PluginCall& c);

  const config::AccessAuthority& authority_;
  const config::WindowConfig& window_config_;
  Window& window_;
  EventHub& events_;
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
  AppHandlePtr app_;
};

} // namespace qlm::shell
