#pragma once
// The command bridge without the toolkit: who may call what, the window's and the events' own
// commands, the plugins and the program's dispatcher, and the texts the page reads. The GTK
// side turns the web view's messages into calls here and implements Window.
#include <functional>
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

enum class Payload { json, bytes };

struct PageCall {
  std::string name; // empty when the message names no command
  nlohmann::json arguments;
  Payload payload = Payload::json;
};

// A message as the page's bridge script posts it: {cmd, args} or {cmd, bytes: true}. Anything
// else comes back without a name.
PageCall read_page_message(std::string_view message_json);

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
