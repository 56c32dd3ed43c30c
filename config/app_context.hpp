#pragma once
// The application context: everything about the program that is not code, fixed at build time
// and handed whole to the shell at start-up.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_table.hpp"

namespace qlm::config {

// The page's origin. A plain (non-https) scheme of our own, so the origin and with it the page's
// local storage stay the same from run to run.
inline constexpr const char* kPageScheme = "qlm";
inline constexpr const char* kPageHost = "localhost";
inline constexpr const char* kPageOrigin = "qlm://localhost";

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url; // relative to the page's origin
  std::string title;
  int width = 0, height = 0; // logical pixels, the restored size
  // Logical pixels; 0 by 0 asks for none. The smallest size at which the page's header and pane
  // headers fit in every language, found by the layout test (tests/layout).
  int min_width = 0, min_height = 0;
  bool maximized = false;
  bool decorations = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool center = false, fullscreen = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool incognito = false;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true, general_autofill_enabled = true;
  bool browser_extensions_enabled = false;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One directive and its sources, e.g. {"script-src", {"'self'"}}.
using CspDirective = std::pair<std::string, std::vector<std::string>>;
using ContentSecurityPolicy = std::vector<CspDirective>;

enum class CallOrigin { Local, Remote };

struct Grant {
  CallOrigin origin = CallOrigin::Local; // only the page's own origin is granted anything
  std::vector<std::string> windows;      // window-label patterns, no wildcards
  std::vector<std::string> webviews;     // web-view label patterns
};

// Full command name ("plugin:window|close") to its grants.
using CapabilityTable = std::map<std::string, std::vector<Grant>, std::less<>>;

struct UrlScope {
  std::vector<std::string> allow; // patterns, "*" is any rest of the address
  std::vector<std::string> deny;
};

struct AccessAuthority {
  CapabilityTable commands;
  std::vector<std::string> denied;                            // commands refused outright; none
  std::map<std::string, UrlScope, std::less<>> plugin_scopes; // a scope for a whole plugin
  bool app_defines_permissions = false;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;
  std::string dev_url;                   // build only
  std::string page_dist;                 // build only
  std::vector<std::string> bundle_icons; // packaging only
  PackageInfo package;
  AccessAuthority authority;
  std::string_view default_icon_png; // 32 by 32 RGBA once decoded
  AssetTable assets;
};

// Pure construction from fixed texts; throws only if one of those texts were invalid, which
// would end the process through the start-up's failure path.
AppContext build_app_context(AssetTable assets);

// The context-security policy as one header value, directives in the given order.
std::string csp_text(const ContentSecurityPolicy& csp);

} // namespace qlm::config
