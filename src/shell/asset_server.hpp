#pragma once
// What the shell answers to one request of the web view for the page's own origin.
#include <optional>
#include <string>
#include <string_view>

#include "config/app_context.hpp"

namespace qlm::shell {

struct ServedAsset {
  std::string key; // the asset that answered
  std::string body;
  std::string content_type;
  std::optional<std::string> csp; // set for HTML answers
};

// Looks the path up as given, then with ".html", then with "/index.html", and at last answers
// with the page; an empty path (or "/") is the page. Nothing only if the page itself is missing
// or damaged.
std::optional<ServedAsset> serve_asset(const config::AppContext& ctx, std::string_view path);

std::string content_type_for(std::string_view key);

// The policy completed for one HTML page: its script hashes added to script-src.
std::string page_csp(const config::AppContext& ctx, std::string_view page_key);

} // namespace qlm::shell
