#pragma once
// How the shell decides whether the page may call one of the shell's own commands.
#include <optional>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "support/result.hpp"

namespace qlm::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginCommand {
  std::string plugin;
  std::string command;
};

// "plugin:window|close" -> {"window", "close"}; nothing for a name that is not of that form.
std::optional<PluginCommand> split_plugin_name(std::string_view full_name);

// The table is consulted before any plugin: an unknown plugin is refused like a denied command.
// Error text "Command {} not allowed by ACL" with the full name as sent.
Result<void> check_plugin_call(const config::AccessAuthority& authority, std::string_view full_name,
                               std::string_view window_label, config::CallOrigin origin);

// The link opener's scope: "*" stands for any rest of the address; deny wins over allow.
bool scope_allows(const config::UrlScope& scope, std::string_view url);

std::string not_found_text(std::string_view name);

} // namespace qlm::shell
