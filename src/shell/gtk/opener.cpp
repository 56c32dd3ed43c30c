/*
 * Builds the opener plugin, whose handler takes only open_url: it checks the url argument and the
 * call's scope, opens the url with the desktop's default handler through GIO, and answers null or
 * a failure text.
 */
#include <gio/gio.h>

#include "shell/acl.hpp"
#include "shell/page_scripts.hpp"
#include "shell/shell.hpp"

namespace qlm::shell {

Plugin opener_plugin() {
  Plugin p;
  p.name = "opener";
  p.page_script = std::string(scripts::opener_js());
  p.handle = [](PluginCall& c) {
    // False means the command is not this plugin's; every path below answers once and returns
    // true.
    if (c.command != "open_url")
      return false;
    const auto& a = c.arguments;
    if (!a.is_object() || !a.contains("url") || !a["url"].is_string()) {
      c.responder.respond(
          CommandAnswer::failure("invalid args `url` for command `open_url`: expected a string"));
      return true;
    }
    std::string url = a["url"].get<std::string>();
    // A call with no scope is refused like one whose scope rejects the url.
    if (!c.scope || !scope_allows(*c.scope, url)) {
      c.responder.respond(CommandAnswer::failure("Not allowed to open url " + url));
      return true;
    }
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) {
      // Falls back to a text naming the url when GIO sets no error.
      std::string text = e ? e->message : "cannot open " + url;
      g_clear_error(&e);
      c.responder.respond(CommandAnswer::failure(text));
      return true;
    }
    c.responder.respond(CommandAnswer::success("null"));
    return true;
  };
  return p;
}

} // namespace qlm::shell
