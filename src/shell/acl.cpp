/*
 * Decides whether the page may call a shell command and whether the link opener may open an
 * address. check_plugin_call looks at the access table's denied list first, then needs a grant for
 * the full name whose origin matches and whose window list holds the exact window label.
 * split_plugin_name takes a "plugin:" name apart. scope_allows tries the deny patterns before the
 * allow patterns, so an address that matches neither is refused.
 */
#include "shell/acl.hpp"

#include <algorithm>

namespace qlm::shell {

namespace {

// Glob with '*' matching any run of characters (including none).
bool glob_match(std::string_view pattern, std::string_view text) {
  // `star` is the last '*' seen and `mark` is where in the text that star's run began. On a
  // mismatch the star takes one more character and matching starts again after it. For example,
  // "a*c" against "abc": the star is at 1 and mark is 1, 'c' fails against 'b', then mark becomes
  // 2 and 'c' matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  // Stars left at the end of the pattern match the empty rest of the text.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

} // namespace

std::optional<PluginCommand> split_plugin_name(std::string_view full_name) {
  if (full_name.substr(0, kPluginPrefix.size()) != kPluginPrefix)
    return std::nullopt;
  std::string_view rest = full_name.substr(kPluginPrefix.size());
  // The first '|' splits the name, so the command part may hold further bars. An empty plugin or
  // an empty command gives nothing.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
    return std::nullopt;
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

Result<void> check_plugin_call(const config::AccessAuthority& authority, std::string_view full_name,
                               std::string_view window_label, config::CallOrigin origin) {
  auto refused = [&] { return err("Command " + std::string(full_name) + " not allowed by ACL"); };
  // A denied name is refused even when a grant for it exists.
  if (std::find(authority.denied.begin(), authority.denied.end(), full_name) !=
      authority.denied.end())
    return refused();
  auto it = authority.commands.find(full_name);
  if (it == authority.commands.end())
    return refused();
  for (const auto& grant : it->second) {
    if (grant.origin != origin)
      continue;
    // Window patterns carry no wildcards: a pattern matches exactly one label.
    if (std::find(grant.windows.begin(), grant.windows.end(), window_label) != grant.windows.end())
      return {};
  }
  return refused();
}

bool scope_allows(const config::UrlScope& scope, std::string_view url) {
  for (const auto& d : scope.deny)
    if (glob_match(d, url))
      return false;
  for (const auto& a : scope.allow)
    if (glob_match(a, url))
      return true;
  return false;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

} // namespace qlm::shell
