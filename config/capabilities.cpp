/*
 * Builds the access authority that the shell checks page calls against. A fixed table lists
 * command names per plugin; build_access_authority expands each into a full "plugin:NAME|command"
 * key and grants it to the main window for calls from the page's own origin. It also gives the
 * opener plugin a URL scope allowing mail, phone and web links, and leaves the denied list empty.
 */
#include "config/capabilities.hpp"

#include <array>

namespace qlm::config {

namespace {

struct PluginCommands {
  const char* plugin;
  std::vector<const char*> commands;
};

// Every command the page may call, by plugin. Only a handful are used (the window buttons, the
// drag area, the progress subscription, the link opener); the rest are granted as the shell's
// default sets grant them and have no effect here.
const std::array<PluginCommands, 10>& granted_commands() {
  // A function-local static, built once on first use; C++ makes that first initialisation safe
  // across threads.
  static const std::array<PluginCommands, 10> table{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
  }};
  return table;
}

} // namespace

AccessAuthority build_access_authority() {
  AccessAuthority a;
  // One grant serves every command: local origin only, window label "main", no web-view labels.
  const Grant main_window{CallOrigin::Local, {kMainWindowLabel}, {}};
  for (const auto& p : granted_commands())
    for (const char* c : p.commands)
      a.commands[std::string("plugin:") + p.plugin + "|" + c].push_back(main_window);
  // Allows any address starting with one of the four schemes, "*" matching the rest; nothing is
  // denied.
  a.plugin_scopes["opener"] = UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  a.app_defines_permissions = false;
  return a;
}

} // namespace qlm::config
