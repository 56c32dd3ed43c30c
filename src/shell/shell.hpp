#pragma once
// The web-view shell: one window over GTK 3 and WebKitGTK, the page served from the compiled-in
// asset table, the command bridge, events and the window operations. This header is free of
// GTK so that the start-up stays portable; the implementation lives in gtk/.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "support/result.hpp"
#include "types/command.hpp"

namespace qlm::shell {

// Receives every page call whose name does not begin "plugin:"; false means "not mine".
using CommandHandler = std::function<bool(CommandCall)>;

// What a plugin may look at of the window that called it (main thread only).
class WindowView {
public:
  virtual ~WindowView() = default;
  virtual std::string label() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual std::pair<int, int> size() const = 0;                                // logical pixels
  virtual Result<void> save_screenshot(const std::string& png_path) const = 0; // the whole screen
};

// One call of a plugin command, already allowed by the capability table (main thread).
struct PluginCall {
  std::string command;   // the part after "|"
  std::string full_name; // as the page sent it
  nlohmann::json arguments;
  const config::UrlScope* scope; // the plugin's scope, or null
  const WindowView& window;
  Responder responder;
};

struct Plugin {
  std::string name;
  std::string page_script; // injected after the bridge at document start; may be empty
  // Answers the call (now or later) and returns true, or returns false for "no such command".
  std::function<bool(PluginCall&)> handle;
};

class Builder {
public:
  Builder& plugin(Plugin p);
  Builder& invoke_handler(CommandHandler h);
  // Builds the window from the context and runs the main loop on this thread. Never returns:
  // closing the window ends the process with 0, a failed set-up with 101 after a report on
  // standard error.
  [[noreturn]] void run(config::AppContext ctx);

private:
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
};

// The link opener: "open_url" within the plugin's URL scope, through the desktop's default
// handler, and its page script.
Plugin opener_plugin();

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. The error is the
// system's description when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                      std::function<void()> body);

// Ends the process at once with `code`, without running anything of ours at exit.
[[noreturn]] void exit_now(int code);

} // namespace qlm::shell
