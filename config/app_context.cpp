/*
 * Assembles the fixed application context and turns a content-security policy into one header
 * value. build_app_context fills each field in turn from constants: the main window, the policy,
 * the development and bundle paths, and package data whose version text goes through parse_semver
 * and read_number. Grants and the default icon come from their own builders, and the caller
 * supplies the compiled asset table. An invalid constant surfaces as std::invalid_argument thrown
 * out of build_app_context.
 */
#include "config/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "config/app_identity.hpp"
#include "config/capabilities.hpp"
#include "config/window_icon.hpp"

namespace qlm::config {

namespace {

// Accepts only a non-empty decimal that fits unsigned and has no leading zero. "7" gives 7; "07",
// "" and "7a" throw, quoting the whole version text.
unsigned read_number(std::string_view part, std::string_view whole) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || end != part.data() + part.size() || part.empty() ||
      (part.size() > 1 && part[0] == '0'))
    throw std::invalid_argument("invalid semantic version: " + std::string(whole));
  return v;
}

// Major.minor.patch with optional -pre and +build parts.
SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build is split off at the first '+', then pre-release at the first '-' of what remains.
  // "1.2.3-rc.1+b-7" gives build "b-7", pre-release "rc.1" and core "1.2.3".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos)
    throw std::invalid_argument("invalid semantic version: " + std::string(text));
  v.major = read_number(core.substr(0, d1), text);
  v.minor = read_number(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = read_number(core.substr(d2 + 1), text);
  return v;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindowLabel;
  w.create = true;
  w.url = "index.html";
  w.title = "Quillmere - Windows Companion";
  w.width = 1200;
  w.height = 800;
  // The minimum width equals the restored width, so the window can never be made narrower than
  // 1200.
  w.min_width = 1200;
  w.min_height = 600;
  w.maximized = true;
  w.decorations = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.visible = w.focus = w.focusable = true;
  w.shadow = true;
  w.drag_drop_enabled = true;
  w.center = w.fullscreen = w.transparent = false;
  w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
  w.skip_taskbar = w.content_protected = false;
  w.incognito = false;
  w.use_https_scheme = false;
  w.zoom_hotkeys_enabled = false;
  w.javascript_disabled = false;
  w.allow_link_preview = w.general_autofill_enabled = true;
  w.browser_extensions_enabled = false;
  return w;
}

} // namespace

// Joins directives with "; " and each source with a space, in vector order. {"style-src",
// {"'self'", "'unsafe-inline'"}} gives "style-src 'self' 'unsafe-inline'".
std::string csp_text(const ContentSecurityPolicy& csp) {
  std::string out;
  for (const auto& [name, sources] : csp) {
    if (!out.empty())
      out += "; ";
    out += name;
    for (const auto& s : sources)
      out += " " + s;
  }
  return out;
}

AppContext build_app_context(AssetTable assets) {
  AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows.push_back(main_window());
  c.csp = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "asset:", kPageOrigin, "data:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'none'"}},
  };
  c.page_dist = "../dist";
  c.dev_url = "http://localhost:1420";
  if (c.dev_url.rfind("http://", 0) != 0)
    throw std::invalid_argument("invalid development address");
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  // The version is parsed here from kVersion, so a malformed version constant throws from this
  // line.
  c.package = PackageInfo{kProductName, parse_semver(kVersion), "you",
                          "Desktop companion of the Quillmere file manager", "qlm-windows"};
  c.authority = build_access_authority();
  c.default_icon_png = default_window_icon_png();
  // AssetTable holds only spans, so this copies the views, not the compressed records they point
  // to.
  c.assets = assets;
  return c;
}

} // namespace qlm::config
