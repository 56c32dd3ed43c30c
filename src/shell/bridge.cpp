/*
 * Carries the page's messages to the shell's commands. It works out who sent a message: the top
 * document of our origin, one of its frames, or another origin. It checks the call against the
 * access table when needed. Then it routes the call to the program's handler, to the built-in
 * window and event commands, or to a registered plugin. It also classifies where a navigation may
 * go, turns a file input's accept list into a chooser filter, and builds the script that hands
 * chosen paths back to the page.
 */
#include "shell/bridge.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include "shell/acl.hpp"
#include "support/json_write.hpp"
#include "support/text.hpp"

namespace qlm::shell {

namespace {

// A call without a label is meant for the calling window.
bool label_matches(const nlohmann::json& args, const std::string& label) {
  // Arguments that are not an object, or have no label, count as a match. A label that is not a
  // string never matches.
  if (!args.is_object() || !args.contains("label"))
    return true;
  return args["label"].is_string() && args["label"].get<std::string>() == label;
}

// Where the bridge script takes the run's key.
constexpr std::string_view kBridgeKeyPlaceholder = "@QLM_BRIDGE_KEY@";

// Compared in full whatever the first difference, so that the time taken tells nothing.
bool same_key(std::string_view given, std::string_view key) {
  // A length mismatch already sets diff. The loop still runs over the shorter length, so only
  // equal size with equal bytes gives true.
  unsigned char diff = given.size() == key.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size() && i < key.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

} // namespace

Caller caller_for_top_document(std::string_view document_uri) {
  std::string_view origin = config::kPageOrigin;
  // The address must be the origin exactly, or the origin followed by '/'. The origin's text
  // followed by any other character, such as '.' or ':', counts as another origin.
  bool ours = document_uri.substr(0, origin.size()) == origin &&
              (document_uri.size() == origin.size() || document_uri[origin.size()] == '/');
  return ours ? Caller::own_top_document : Caller::other_origin;
}

Destination destination_of(std::string_view uri) {
  if (caller_for_top_document(uri) == Caller::own_top_document)
    return Destination::ours;
  auto colon = uri.find(':');
  if (colon == std::string_view::npos)
    return Destination::refused;
  // The scheme is lowercased, so "HTTPS:" goes out like "https:". An address with no colon has no
  // scheme and is refused.
  std::string scheme(uri.substr(0, colon));
  for (char& ch : scheme)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
    return Destination::link_out;
  // An about: document has no response that the response stage could hold back, and the
  // decision does not say which frame it is for: about:blank would take our origin without the
  // bridge, about:srcdoc in the top frame leaves a bare white window with no way back. Every
  // about: address is refused; a frame loses nothing, as it starts on an empty document anyway,
  // and our page makes no srcdoc frame.
  if (scheme == "about")
    return Destination::refused;
  // data: and blob: are allowed but carry no address. Every scheme not named above is refused.
  if (scheme == "data" || scheme == "blob")
    return Destination::no_address;
  return Destination::refused;
}

Caller caller_of(std::string_view top_document_uri, Poster poster) {
  // A message inside a foreign top document is foreign whatever it carries. Inside ours, only a
  // message with the right key counts as the top document; anything else is a sub-frame.
  if (caller_for_top_document(top_document_uri) != Caller::own_top_document)
    return Caller::other_origin;
  return poster == Poster::bridge_script ? Caller::own_top_document : Caller::own_sub_frame;
}

std::string bridge_key_text(const unsigned char (&random)[kBridgeKeyBytes]) {
  // Each random byte gives two lowercase hex digits, so the text is twice kBridgeKeyBytes long.
  std::string text;
  for (unsigned char b : random)
    append_hex_lower(text, b);
  return text;
}

std::string bridge_script_with_key(std::string_view script, std::string_view key) {
  std::string out(script);
  // Only the first placeholder is replaced. A script without one comes back unchanged.
  if (auto at = out.find(kBridgeKeyPlaceholder); at != std::string::npos)
    out.replace(at, kBridgeKeyPlaceholder.size(), key);
  return out;
}

PageCall read_page_message(std::string_view message_json, std::string_view bridge_key) {
  PageCall call;
  // Parsing does not throw. Broken JSON leaves a non-object, so the call keeps an empty name,
  // which handle_call answers with "invalid command call".
  nlohmann::json msg = nlohmann::json::parse(message_json, nullptr, false);
  if (msg.is_object() && msg.contains("cmd") && msg["cmd"].is_string()) {
    call.name = msg["cmd"].get<std::string>();
    if (msg.contains("args"))
      call.arguments = msg["args"];
    // Byte payloads need "bytes" to be exactly true. Any other value leaves the payload as JSON.
    if (msg.contains("bytes") && msg["bytes"] == true)
      call.payload = Payload::bytes;
  }
  // The key is checked apart from the command. An empty run key never marks a message as coming
  // from the bridge script.
  if (msg.is_object() && msg.contains("key") && msg["key"].is_string() && !bridge_key.empty() &&
      same_key(msg["key"].get_ref<const std::string&>(), bridge_key))
    call.poster = Poster::bridge_script;
  return call;
}

std::optional<ChooserFilter> chooser_filter_for(std::string_view accept) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  ChooserFilter filter;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string_view token = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    while (!token.empty() && is_space(token.front()))
      token.remove_prefix(1);
    while (!token.empty() && is_space(token.back()))
      token.remove_suffix(1);
    if (token.size() > 1 && token.front() == '.') {
      // Glob characters in an extension would match other names; no real extension has them.
      if (token.substr(1).find_first_of("*?[]\\/") != std::string_view::npos)
        continue;
      std::string pattern = "*.";
      for (char c : token.substr(1)) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Only ASCII letters get both cases. Digits and non-ASCII bytes are copied as they are.
        if (std::isalpha(u) && u < 0x80)
          pattern += {'[', char(std::tolower(u)), char(std::toupper(u)), ']'};
        else
          pattern += c;
      }
      filter.patterns.push_back(std::move(pattern));
    } else if (const auto slash = token.find('/');
               slash != std::string_view::npos && slash > 0 && slash + 1 < token.size()) {
      std::string type(token);
      // Types are lowercased for matching. The name keeps the token as the page wrote it.
      for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      filter.mime_types.push_back(std::move(type));
    } else {
      continue;
    }
    filter.name += (filter.name.empty() ? "" : ", ") + std::string(token);
  }
  // An accept list with no usable token gives no filter at all.
  if (filter.patterns.empty() && filter.mime_types.empty())
    return std::nullopt;
  return filter;
}

std::string chosen_paths_script(std::string_view top_document_uri,
                                const std::vector<std::string>& paths) {
  // Chosen paths go only to our own top document; any other document gets an empty script.
  if (caller_for_top_document(top_document_uri) != Caller::own_top_document)
    return "";
  return "window.__QLM_CHOSEN__(" + to_compact_json(nlohmann::json(paths)) + ");";
}

std::string reply_text(const CommandAnswer& answer) {
  // The first character tells the page the outcome: "1" for success, "0" for failure. The body
  // follows it.
  return (answer.ok ? "1" : "0") + answer.body;
}

std::string unanswered_text(std::string_view name) {
  return "Command " + std::string(name) + " ended without an answer";
}

Bridge::Bridge(const config::AccessAuthority& authority, const config::WindowConfig& window_config,
               Window& window, EventHub& events, std::vector<Plugin> plugins,
               CommandHandler handler, AppHandlePtr app)
    : authority_(authority), window_config_(window_config), window_(window), events_(events),
      plugins_(std::move(plugins)), handler_(std::move(handler)), app_(std::move(app)) {}

void Bridge::handle_call(PageCall call, Caller caller, Responder responder) {
  const std::string& name = call.name;
  if (name.empty()) {
    responder.respond(CommandAnswer::failure("invalid command call"));
    return;
  }
  // Only the key-bearing top document of our origin calls as Local. Frames and other origins call
  // as Remote.
  const bool own_top_document = caller == Caller::own_top_document;
  const auto origin = own_top_document ? config::CallOrigin::Local : config::CallOrigin::Remote;
  const bool shell_command = name.rfind(std::string(kPluginPrefix), 0) == 0;
  // Calls from anywhere else meet the table, which grants them nothing (the program's own
  // commands have no entry either).
  if (shell_command || !own_top_document) {
    if (auto allowed = check_plugin_call(authority_, name, window_config_.label, origin);
        !allowed) {
      responder.respond(CommandAnswer::failure(allowed.error()));
      return;
    }
  }
  if (!shell_command) {
    // A missing handler, or one that returns false, leads to the not-found answer.
    bool handled =
        handler_ && handler_(CommandCall{name, std::move(call.arguments),
                                         call.payload == Payload::bytes, app_, responder});
    if (!handled)
      responder.respond(CommandAnswer::failure(not_found_text(name)));
    return;
  }
  auto pc = split_plugin_name(name);
  bool handled = false;
  if (pc) {
    // A plugin without a scope entry gets a null scope.
    auto scope_it = authority_.plugin_scopes.find(pc->plugin);
    PluginCall plugin_call{pc->command,
                           name,
                           std::move(call.arguments),
                           scope_it == authority_.plugin_scopes.end() ? nullptr : &scope_it->second,
                           window_,
                           responder};
    // window and event are served here, so a registered plugin with either name is never reached.
    if (pc->plugin == "window") {
      handled = window_command(plugin_call);
    } else if (pc->plugin == "event") {
      handled = event_command(plugin_call);
    } else {
      // The first registered plugin with this name and a handler takes the call. One with the name
      // but no handler is passed over.
      for (auto& p : plugins_)
        if (p.name == pc->plugin && p.handle) {
          handled = p.handle(plugin_call);
          break;
        }
    }
  }
  if (!handled)
    responder.respond(CommandAnswer::failure(not_found_text(name)));
}

void Bridge::open_link(const std::string& url, Responder done) {
  // The link goes through handle_call as a Local call from the bridge script. The table must still
  // grant opener's open_url to this window, and any refusal reaches `done`.
  handle_call(
      PageCall{"plugin:opener|open_url", {{"url", url}}, Payload::json, Poster::bridge_script},
      Caller::own_top_document, std::move(done));
}

bool Bridge::window_command(PluginCall& c) {
  auto ok_null = [&] { c.responder.respond(CommandAnswer::success("null")); };
  auto ok_bool = [&](bool b) { c.responder.respond(CommandAnswer::success(b ? "true" : "false")); };
  // A call for another window is answered here and counts as handled, so it is not also answered
  // as not found.
  if (!label_matches(c.arguments, window_config_.label)) {
    c.responder.respond(CommandAnswer::failure("window not found"));
    return true;
  }
  const std::string& cmd = c.command;
  if (cmd == "minimize") {
    window_.minimize();
    ok_null();
  } else if (cmd == "toggle_maximize") {
    // Answered once the window manager has applied it, so that an is_maximized right after
    // the awaited toggle sees the new state.
    window_.when_maximize_applied(
        [responder = c.responder] { responder.respond(CommandAnswer::success("null")); });
    window_.toggle_maximize();
  } else if (cmd == "internal_toggle_maximize") {
    // A window that may not be resized or maximized ignores this toggle, but the call is still
    // answered.
    if (window_config_.resizable && window_config_.maximizable)
      window_.toggle_maximize();
    ok_null();
  } else if (cmd == "is_maximized") {
    ok_bool(window_.is_maximized());
  } else if (cmd == "is_minimized") {
    ok_bool(window_.is_minimized());
  } else if (cmd == "is_visible") {
    ok_bool(window_.is_visible());
  } else if (cmd == "is_decorated") {
    ok_bool(window_.is_decorated());
  } else if (cmd == "is_resizable") {
    ok_bool(window_.is_resizable());
  } else if (cmd == "title") {
    // The title goes out as a JSON string, so quotes and control characters are escaped.
    c.responder.respond(CommandAnswer::success(to_compact_json(nlohmann::json(window_.title()))));
  } else if (cmd == "scale_factor") {
    c.responder.respond(CommandAnswer::success(std::to_string(window_.scale_factor())));
  } else if (cmd == "close") {
    // The answer goes first: closing the window ends the process.
    ok_null();
    window_.close();
  } else if (cmd == "start_dragging") {
    window_.start_dragging();
    ok_null();
  } else {
    // An unknown window command is left to handle_call, which answers not found.
    return false;
  }
  return true;
}

bool Bridge::event_command(PluginCall& c) {
  const auto& a = c.arguments;
  auto event_name = [&]() -> std::optional<std::string> {
    if (a.is_object() && a.contains("event") && a["event"].is_string())
      return a["event"].get<std::string>();
    return std::nullopt;
  };
  if (c.command == "listen") {
    auto name = event_name();
    if (!name) {
      c.responder.respond(
          CommandAnswer::failure("invalid args `event` for command `listen`: expected a string"));
      return true;
    }
    // The answer is the listener's id from the event hub, sent as decimal text.
    c.responder.respond(CommandAnswer::success(std::to_string(events_.listen(*name))));
    return true;
  }
  if (c.command == "unlisten") {
    auto name = event_name();
    // eventId must be a non-negative integer. A negative number or a fraction is rejected with the
    // argument error.
    if (!name || !a.contains("eventId") || !a["eventId"].is_number_unsigned()) {
      c.responder.respond(CommandAnswer::failure(
          "invalid args for command `unlisten`: expected `event` and `eventId`"));
      return true;
    }
    events_.unlisten(*name, a["eventId"].get<std::uint64_t>());
    c.responder.respond(CommandAnswer::success("null"));
    return true;
  }
  // Any other event command is left for the not-found answer.
  return false;
}

} // namespace qlm::shell
