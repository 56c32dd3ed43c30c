/*
 * Answers one web view request from the bundled assets. It tries a short list of keys built from
 * the path, and the page is the last resort. It sets the content type from the key's suffix. An
 * HTML answer also gets a policy: the context's CSP with the page's own hash sources added.
 */
#include "shell/asset_server.hpp"

#include <array>
#include <utility>

namespace qlm::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string index_key(const config::AppContext& ctx) {
  // With no windows the key is "index.html". The first window's address is made absolute, so
  // "index.html" becomes "/index.html".
  std::string url = ctx.windows.empty() ? "index.html" : ctx.windows.front().url;
  return url.front() == '/' ? url : "/" + url;
}

} // namespace

std::string content_type_for(std::string_view key) {
  static const std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // The first suffix in the table that matches wins. A key with no known suffix is sent as raw
  // bytes.
  for (const auto& [ext, type] : types)
    if (ends_with(key, ext))
      return std::string(type);
  return "application/octet-stream";
}

std::string page_csp(const config::AppContext& ctx, std::string_view page_key) {
  config::ContentSecurityPolicy csp = ctx.csp;
  // A hash with an empty source is skipped. A script hash goes to script-src and any other kind to
  // style-src, added to each directive of that name. If the policy has no such directive, the hash
  // is dropped.
  for (const auto& h : ctx.assets.hashes(page_key)) {
    if (h.source.empty())
      continue;
    std::string_view directive = h.kind == config::HashKind::Script ? "script-src" : "style-src";
    for (auto& [name, sources] : csp)
      if (name == directive)
        sources.emplace_back(h.source);
  }
  return config::csp_text(csp);
}

std::optional<ServedAsset> serve_asset(const config::AppContext& ctx, std::string_view path) {
  std::string base(path);
  // Keys are looked up exactly: "/app.js/" names a folder, never the file "/app.js". Such a path
  // may still have a folder index; otherwise it gets the page.
  const bool names_a_folder = !base.empty() && base.back() == '/';
  // Trailing slashes are stripped and a leading one is added. For example, "docs/" becomes "/docs"
  // marked as a folder, which tries "/docs/index.html" and then the page. "app" tries "/app",
  // "/app.html", "/app/index.html" and then the page.
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  if (!base.empty() && base.front() != '/')
    base.insert(base.begin(), '/');

  const std::string page = index_key(ctx);
  std::array<std::string, 4> tries = {base, base + ".html", base + "/index.html", page};
  if (names_a_folder)
    tries = {base + "/index.html", page, page, page};
  // A path of only slashes, or an empty one, leaves base empty, so only the page is tried.
  if (base.empty())
    tries = {page, page, page, page};
  for (const auto& key : tries) {
    if (key.empty() || key == "/")
      continue;
    // A key that is missing falls through to the next try. The page repeats in the later slots, so
    // it is tried at least once.
    auto body = ctx.assets.get(key);
    if (!body)
      continue;
    ServedAsset out{key, std::move(*body), content_type_for(key), std::nullopt};
    if (out.content_type == "text/html")
      out.csp = page_csp(ctx, key);
    return out;
  }
  return std::nullopt;
}

} // namespace qlm::shell
