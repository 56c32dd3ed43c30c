/*
 * Tests for the access authority, the plugin-call check, plugin name parsing and the default app
 * context. build_access_authority supplies the command grants and per-plugin URL scopes.
 * check_plugin_call decides single calls against those grants, and scope_allows matches URLs
 * against one plugin's allow and deny patterns. Each test builds its own authority or context, so
 * no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/app_context.hpp"
#include "config/capabilities.hpp"
#include "shell/acl.hpp"

namespace qlm {
namespace {

using config::CallOrigin;

// Every key in commands must parse as a plugin command and carry exactly one grant, local origin
// and window "main" only. The expected per-plugin counts sum to 98 (8+4+5+22+8+1+12+4+32+2), so
// they agree with the size check above.
TEST(CapabilityTable, NinetyEightCommandsEachGrantedToMainFromOurOrigin) {
  auto a = config::build_access_authority();
  ASSERT_EQ(a.commands.size(), 98u);
  std::map<std::string, int> per_plugin;
  for (const auto& [name, grants] : a.commands) {
    auto pc = shell::split_plugin_name(name);
    ASSERT_TRUE(pc) << name;
    per_plugin[pc->plugin]++;
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].origin, CallOrigin::Local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
  }
  std::map<std::string, int> expected{
      {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 32}, {"opener", 2}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_TRUE(a.denied.empty());
  // The opener scope must be present exactly once, and it allows only the mailto, tel, http and
  // https patterns, with no deny entries.
  EXPECT_FALSE(a.app_defines_permissions);
  ASSERT_EQ(a.plugin_scopes.count("opener"), 1u);
  EXPECT_EQ(a.plugin_scopes["opener"].allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(a.plugin_scopes["opener"].deny.empty());
}

// Each case is one call through check_plugin_call; a denied call must also carry the exact message
// "Command <name> not allowed by ACL". The window label must match whole ("mai" is refused),
// plugin names are case-sensitive ("Window" is refused), a remote origin is refused even for a
// granted command, and a name without the plugin prefix is refused.
TEST(CapabilityTable, Checks) {
  auto a = config::build_access_authority();
  struct Case {
    const char* name;
    const char* window;
    CallOrigin origin;
    bool allowed;
  } cases[] = {
      {"plugin:window|start_dragging", "main", CallOrigin::Local, true},
      {"plugin:window|internal_toggle_maximize", "main", CallOrigin::Local, true},
      {"plugin:window|toggle_maximize", "main", CallOrigin::Local, true},
      {"plugin:window|is_maximized", "main", CallOrigin::Local, true},
      {"plugin:window|minimize", "main", CallOrigin::Local, true},
      {"plugin:window|close", "main", CallOrigin::Local, true},
      {"plugin:event|listen", "main", CallOrigin::Local, true},
      {"plugin:event|unlisten", "main", CallOrigin::Local, true},
      {"plugin:opener|open_url", "main", CallOrigin::Local, true},
      {"plugin:window|maximize", "main", CallOrigin::Local, false},
      {"plugin:window|set_title", "main", CallOrigin::Local, false},
      {"plugin:window|unmaximize", "main", CallOrigin::Local, false},
      {"plugin:nosuch|thing", "main", CallOrigin::Local, false},
      {"plugin:window|close", "other", CallOrigin::Local, false},
      {"plugin:window|close", "mai", CallOrigin::Local, false},
      {"plugin:window|close", "main", CallOrigin::Remote, false},
      {"plugin:Window|close", "main", CallOrigin::Local, false},
      {"get_system_roots", "main", CallOrigin::Remote, false},
  };
  for (const auto& c : cases) {
    auto r = shell::check_plugin_call(a, c.name, c.window, c.origin);
    EXPECT_EQ(r.ok(), c.allowed) << c.name << " from " << c.window;
    if (!c.allowed) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

TEST(CapabilityTable, OpenerScope) {
  auto scope = config::build_access_authority().plugin_scopes["opener"];
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.org/a?b", true},
      {"http://x", true},
      {"mailto:a@b.c", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"qlm://localhost/", false},
      {"HTTPS://x", false},
      {"ftp://x", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::scope_allows(scope, c.url), c.allowed) << c.url;
  // UrlScope takes the allow list first and the deny list second; a deny match overrides a broader
  // allow, so bad.example is refused while good.example passes.
  config::UrlScope with_deny{{"https://*"}, {"https://bad.example/*"}};
  EXPECT_FALSE(shell::scope_allows(with_deny, "https://bad.example/x"));
  EXPECT_TRUE(shell::scope_allows(with_deny, "https://good.example/x"));
}

// A name parses only with the "plugin:" prefix and non-empty text on both sides of '|'.
TEST(CapabilityTable, PluginNames) {
  EXPECT_FALSE(shell::split_plugin_name("plugin:window"));
  EXPECT_FALSE(shell::split_plugin_name("plugin:|close"));
  EXPECT_FALSE(shell::split_plugin_name("plugin:window|"));
  EXPECT_FALSE(shell::split_plugin_name("window|close"));
  auto pc = shell::split_plugin_name("plugin:window|close");
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->plugin, "window");
  EXPECT_EQ(pc->command, "close");
}

TEST(AppContext, WindowAndPolicy) {
  // An empty argument yields the built-in defaults checked below: one borderless, resizable "main"
  // window that opens maximized.
  auto ctx = config::build_app_context({});
  EXPECT_EQ(ctx.product_name, "Quillmere Companion");
  EXPECT_EQ(ctx.version, "0.1.0");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 0u);
  EXPECT_EQ(ctx.package.package_name, "qlm-windows");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quillmere - Windows Companion");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_TRUE(w.maximized);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.incognito);
  // csp_text joins the directives in this order, separated by "; ".
  EXPECT_EQ(
      config::csp_text(ctx.csp),
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' asset: qlm://localhost data:; font-src 'self' data:; connect-src 'none'");
  EXPECT_FALSE(ctx.default_icon_png.empty());
}

} // namespace
} // namespace qlm
