// The bridge without a window: who may call what, the window's and the events' commands over a
// fake window, the plugins and the dispatcher, with the exact texts the page reads.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/capabilities.hpp"
#include "shell/bridge.hpp"
#include "shell/page_scripts.hpp"

namespace qlm::shell {
namespace {

using nlohmann::json;

// Stands as the run's key in the message tests; the key check cases below build near misses from
// it.
constexpr const char* kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The flags that the window's query commands answer from.
struct FakeState {
  bool maximized = false, minimized = false, visible = true, decorated = false, resizable = true;
};

// Records what the commands do to it; answers its queries from `state`.
class FakeWindow final : public Window {
public:
  // Holds the fixture's answer list by reference, so close() can tell whether the bridge had
  // already answered when it closed the window.
  explicit FakeWindow(const std::vector<CommandAnswer>& answers) : answers_(answers) {}

  FakeState state;
  std::string title_text = "Quillmere - Windows Companion";
  int scale = 1;
  std::vector<std::string> actions;
  std::vector<std::function<void()>> maximize_waiters;

  // What the window manager does once it has applied a maximize change.
  void apply_maximize() {
    // std::exchange empties the list before the callbacks run, so a waiter registered during this
    // pass waits for the next one, and the list ends empty.
    for (auto& applied : std::exchange(maximize_waiters, {}))
      applied();
  }

  std::string label() const override { return "main"; }
  bool is_maximized() const override { return state.maximized; }
  bool is_minimized() const override { return state.minimized; }
  bool is_visible() const override { return state.visible; }
  std::pair<int, int> size() const override { return {1200, 800}; }
  // Always fails, so nothing here writes an image.
  Result<void> save_screenshot(const std::string&) const override { return err("no screen"); }
  bool is_decorated() const override { return state.decorated; }
  bool is_resizable() const override { return state.resizable; }
  std::string title() const override { return title_text; }
  int scale_factor() const override { return scale; }
  void minimize() override { actions.push_back("minimize"); }
  void toggle_maximize() override { actions.push_back("toggle_maximize"); }
  void when_maximize_applied(std::function<void()> applied) override {
    maximize_waiters.push_back(std::move(applied));
  }
  void start_dragging() override { actions.push_back("start_dragging"); }
  // Closing ends the process: an answer still owed then never reaches the page.
  void close() override {
    // The "close" case expects "close after the answer", so the bridge must deliver its answer
    // before it closes the window.
    actions.push_back(answers_.empty() ? "close before the answer" : "close after the answer");
  }

private:
  const std::vector<CommandAnswer>& answers_;
};

// An answer as the tests compare it: "ok <json>" or "error <text>".
std::string shown(const CommandAnswer& a) {
  return (a.ok ? "ok " : "error ") + a.body;
}

// Reduces one call's answers to a single comparable text: none, a count when several came, or the
// one answer.
std::string shown(const std::vector<CommandAnswer>& answers) {
  if (answers.empty())
    return "no answer";
  if (answers.size() > 1)
    return std::to_string(answers.size()) + " answers";
  return shown(answers.front());
}

std::string acl_refusal(const std::string& name) {
  return "error Command " + name + " not allowed by ACL";
}
std::string not_found(const std::string& name) {
  return "error Command " + name + " not found";
}

// The scope and the window are kept as pointers, so tests can check they are the very objects the
// fixture owns.
struct SeenPluginCall {
  std::string command, full_name;
  json arguments;
  const config::UrlScope* scope;
  const WindowView* window;
};

class BridgeTest : public ::testing::Test {
protected:
  // Grants both probe commands to local callers in the main window, the same way the table grants
  // the program's plugins.
  BridgeTest() {
    // The test's own plugin, granted like the probe's.
    for (const char* cmd : {"plugin:probe|report", "plugin:probe|other"})
      authority.commands[cmd].push_back(
          {config::CallOrigin::Local, {config::kMainWindowLabel}, {}});
    window_config.label = config::kMainWindowLabel;
  }

  Bridge& bridge() {
    // Built on first use, so a test can change the authority, the window config or
    // without_dispatcher before its first call and have the change seen when the bridge is built
    // with dispatcher() and plugins().
    if (!bridge_)
      bridge_ = std::make_unique<Bridge>(authority, window_config, window, events, plugins(),
                                         dispatcher(), app);
    return *bridge_;
  }

  // The answers to one call, made when the call returns.
  std::vector<CommandAnswer> call(const std::string& name, json args = json::object(),
                                  Caller caller = Caller::own_top_document,
                                  Payload payload = Payload::json) {
    // Returns only the answers given before handle_call returns. An answer given later, as for
    // toggle_maximize, still lands in `answers` but not in this copy.
    answers.clear();
    bridge().handle_call(PageCall{name, std::move(args), payload}, caller,
                         Responder([this](CommandAnswer a) { answers.push_back(std::move(a)); }));
    return answers;
  }

  // The program's dispatcher: knows get_system_roots, nothing else.
  CommandHandler dispatcher() {
    // A null handler leaves the bridge with no dispatcher at all.
    if (without_dispatcher)
      return nullptr;
    return [this](CommandCall c) {
      // Records every name it is offered, even the ones it declines. Returning false makes the
      // bridge answer "not found", as the "Get_system_roots" case shows.
      dispatched.push_back(c.name);
      last_dispatched = c;
      if (c.name != "get_system_roots")
        return false;
      c.responder.respond(CommandAnswer::success(R"(["/probe-root"])"));
      return true;
    };
  }

  std::vector<Plugin> plugins() {
    // Both plugins record every call they get. The probe answers "report" and declines anything
    // else. The opener accepts every call and always fails, so its own text reaches the page.
    auto record = [this](PluginCall& c) {
      plugin_calls.push_back({c.command, c.full_name, c.arguments, c.scope, &c.window});
    };
    Plugin probe{"probe", "", [record](PluginCall& c) {
                   record(c);
                   if (c.command != "report")
                     return false;
                   c.responder.respond(CommandAnswer::success("null"));
                   return true;
                 }};
    Plugin opener{"opener", "", [record](PluginCall& c) {
                    record(c);
                    c.responder.respond(CommandAnswer::failure("opened nothing"));
                    return true;
                  }};
    return {probe, opener};
  }

  // The program's real grant table, with the probe grants added by the constructor.
  config::AccessAuthority authority = config::build_access_authority();
  config::WindowConfig window_config;
  std::vector<CommandAnswer> answers;
  // Declared after `answers`, so the reference the window takes is to a member that is already
  // built.
  FakeWindow window{answers};
  EventHub events;
  AppHandlePtr app = std::make_shared<AppHandle>();
  bool without_dispatcher = false;
  std::vector<std::string> dispatched;
  CommandCall last_dispatched;
  std::vector<SeenPluginCall> plugin_calls;

private:
  std::unique_ptr<Bridge> bridge_;
};

// ---- who may call ----------------------------------------------------------------------------

enum class Reached { nothing, dispatcher, window };

// From our top document, a program command reaches the dispatcher and a window command acts on the
// window. A name the dispatcher declines, here one differing only in case, still reaches it. From
// a sub frame or another origin, every name is refused with the ACL text before anything is
// reached.
TEST_F(BridgeTest, OnlyOurTopDocumentIsAnswered) {
  const std::string program = "get_system_roots", window_cmd = "plugin:window|minimize",
                    unknown = "Get_system_roots";
  struct Case {
    std::string name;
    Caller caller;
    std::string answer;
    Reached reached;
  } cases[] = {
      {program, Caller::own_top_document, R"(ok ["/probe-root"])", Reached::dispatcher},
      {window_cmd, Caller::own_top_document, "ok null", Reached::window},
      {unknown, Caller::own_top_document, not_found(unknown), Reached::dispatcher},
      {program, Caller::other_origin, acl_refusal(program), Reached::nothing},
      {window_cmd, Caller::other_origin, acl_refusal(window_cmd), Reached::nothing},
      {unknown, Caller::other_origin, acl_refusal(unknown), Reached::nothing},
      {program, Caller::own_sub_frame, acl_refusal(program), Reached::nothing},
      {window_cmd, Caller::own_sub_frame, acl_refusal(window_cmd), Reached::nothing},
      {unknown, Caller::own_sub_frame, acl_refusal(unknown), Reached::nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from caller " + std::to_string(int(c.caller)));
    // Cleared each case so the counts show only what this call reached.
    dispatched.clear();
    window.actions.clear();
    EXPECT_EQ(shown(call(c.name, {{"label", "main"}}, c.caller)), c.answer);
    EXPECT_EQ(dispatched.size(), c.reached == Reached::dispatcher ? 1u : 0u);
    EXPECT_EQ(window.actions.size(), c.reached == Reached::window ? 1u : 0u);
  }
}

// Shell names are checked against the grants first. A command that is not granted, an unknown or
// miscased plugin, and a name with no "|" or no command part are refused. Granted commands that
// nobody answers, or that the plugin declines, are "not found".
TEST_F(BridgeTest, ShellCommandsMeetTheTableEvenFromOurTopDocument) {
  struct Case {
    std::string name;
    std::string answer;
  } cases[] = {
      {"plugin:window|maximize", acl_refusal("plugin:window|maximize")}, // not granted
      {"plugin:nosuch|thing", acl_refusal("plugin:nosuch|thing")},       // no such plugin
      {"plugin:Window|close", acl_refusal("plugin:Window|close")},
      {"plugin:window", acl_refusal("plugin:window")},
      {"plugin:", acl_refusal("plugin:")},
      {"plugin:window|scene_identifier",
       not_found("plugin:window|scene_identifier")}, // granted, unanswered
      {"plugin:event|emit", not_found("plugin:event|emit")},
      {"plugin:app|version", not_found("plugin:app|version")},
      {"plugin:probe|report", "ok null"},
      {"plugin:probe|other", not_found("plugin:probe|other")}, // the plugin says "not mine"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(call(c.name, {{"label", "main"}})), c.answer) << c.name;
    EXPECT_TRUE(window.actions.empty()) << c.name;
  }
  EXPECT_TRUE(dispatched.empty()) << "no shell command reaches the dispatcher";
}

TEST_F(BridgeTest, AGrantForAnotherWindowIsNoGrant) {
  // The grant names the main window's label; with the window configured as "second", the same call
  // is refused.
  window_config.label = "second";
  EXPECT_EQ(shown(call("plugin:window|minimize", json::object())),
            acl_refusal("plugin:window|minimize"));
  EXPECT_TRUE(window.actions.empty());
}

TEST_F(BridgeTest, AMessageWithoutACommandIsRefusedFromAnyCaller) {
  // An empty name gives "invalid command call" for every caller, before the grants are looked at.
  for (Caller caller : {Caller::own_top_document, Caller::own_sub_frame, Caller::other_origin})
    EXPECT_EQ(shown(call("", json::object(), caller)), "error invalid command call") << int(caller);
  EXPECT_TRUE(dispatched.empty());
}

TEST(BridgeCaller, OnlyOurOriginExactlyIsOurs) {
  struct Case {
    const char* uri;
    Caller caller;
  } cases[] = {
      {"qlm://localhost", Caller::own_top_document},
      {"qlm://localhost/", Caller::own_top_document},
      {"qlm://localhost/index.html#window", Caller::own_top_document},
      {"qlm://localhostx/", Caller::other_origin},
      {"qlm://localhost.evil/", Caller::other_origin},
      {"qlm://localhost:8080/", Caller::other_origin},
      {"qlm://localhost?x", Caller::other_origin},
      {"qlm://localhos", Caller::other_origin},
      {"QLM://localhost/", Caller::other_origin},
      {"http://localhost/", Caller::other_origin},
      {"about:blank", Caller::other_origin},
      {"", Caller::other_origin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caller_for_top_document(c.uri), c.caller) << c.uri;
}

// Only a message from the bridge script, in a document from our origin, counts as our top
// document. Any other poster in our origin counts as a sub frame. A foreign or near-miss origin is
// another origin, whichever script posted.
TEST(BridgeCaller, OurTopDocumentIsTheOneThatHoldsTheKey) {
  struct Case {
    const char* top_document;
    Poster poster;
    Caller caller;
  } cases[] = {
      {"qlm://localhost/index.html", Poster::bridge_script, Caller::own_top_document},
      // Any frame inside our page, and a script of the top document that goes around the
      // bridge: every frame reaches the handler, none of them has the key.
      {"qlm://localhost/index.html", Poster::other_script, Caller::own_sub_frame},
      {"https://example.org/", Poster::bridge_script, Caller::other_origin},
      {"https://example.org/", Poster::other_script, Caller::other_origin},
      {"qlm://localhost.evil/", Poster::bridge_script, Caller::other_origin},
      {"about:blank", Poster::other_script, Caller::other_origin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caller_of(c.top_document, c.poster), c.caller)
        << c.top_document << " poster " << int(c.poster);
}

// ---- where the view may go ------------------------------------------------------------------

TEST(BridgeNavigation, TheViewStaysInOurOrigin) {
  // Our origin stays in the view. http, https, mailto and tel, in either case, go out as links.
  // data: and blob: have no address of their own. Every about: address, other schemes, other hosts
  // or ports, and relative text are refused.
  struct Case {
    const char* uri;
    Destination destination;
  } cases[] = {
      {"qlm://localhost/index.html", Destination::ours},
      {"qlm://localhost/index.html#window", Destination::ours},
      {"qlm://localhost", Destination::ours},
      {"https://example.org/", Destination::link_out},
      {"HTTP://example.org/", Destination::link_out},
      {"http://127.0.0.1:1420/", Destination::link_out},
      {"mailto:someone@example.org", Destination::link_out},
      {"tel:+4912345", Destination::link_out},
      {"about:srcdoc", Destination::refused},
      {"about:srcdoc#x", Destination::refused},
      {"about:srcdoc?x", Destination::refused},
      {"ABOUT:srcdoc", Destination::refused},
      {"about:blank", Destination::refused},
      {"about:blank#x", Destination::refused},
      {"about:srcdocs", Destination::refused},
      {"about:", Destination::refused},
      {"data:text/html,<p>x</p>", Destination::no_address},
      {"blob:qlm://localhost/6a1e", Destination::no_address},
      {"qlm://localhost.evil/index.html", Destination::refused},
      {"qlm://localhost:1/index.html", Destination::refused},
      {"qlm://other/index.html", Destination::refused},
      {"file:///etc/passwd", Destination::refused},
      {"ftp://example.org/", Destination::refused},
      {"javascript:alert(1)", Destination::refused},
      {"webkit://gpu", Destination::refused},
      {"", Destination::refused},
      {"index.html", Destination::refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(destination_of(c.uri), c.destination) << c.uri;
}

TEST(BridgeNavigation, ChosenPathsGoToOurPageOnly) {
  const std::vector<std::string> paths = {"/home/u/a \"b\".apk", "/tmp/x.xapk"};
  // The paths are written as a JSON array, so the quotes in a name are escaped with backslashes.
  const std::string script = R"(window.__QLM_CHOSEN__(["/home/u/a \"b\".apk","/tmp/x.xapk"]);)";
  EXPECT_EQ(chosen_paths_script("qlm://localhost/index.html", paths), script);
  EXPECT_EQ(chosen_paths_script("qlm://localhost/index.html#chooser", paths), script);
  // For any page that is not ours, the script is empty, so no paths reach a foreign document.
  for (const char* foreign : {"https://example.org/", "about:blank", "data:text/html,x",
                              "qlm://localhost.evil/", "qlm://localhost:2/", ""})
    EXPECT_EQ(chosen_paths_script(foreign, paths), "") << foreign;
}

// The chooser's filter as the dialog applies it: a name is listed when a glob matches it
// (fnmatch, as the dialog's own matching) or its media type is one of the list's.
TEST(BridgeChooser, TheFilterListsTheAcceptedExtensionsInEitherCase) {
  // Only patterns are tried, through fnmatch with no flags, which is case-sensitive; matching
  // either case therefore has to come from the patterns themselves.
  const auto listed = [](const ChooserFilter& f, const std::string& name) {
    for (const auto& p : f.patterns)
      if (::fnmatch(p.c_str(), name.c_str(), 0) == 0)
        return true;
    return false;
  };
  struct Case {
    const char* accept;
    std::vector<std::string> listed, hidden;
  } cases[] = {
      {".apk,.xapk",
       {"tool.apk", "Game.XAPK", "Game build (2).xapk", "Tool.Apk", ".apk"},
       {"notes.txt", "apk", "tool.apk.txt", "toolapk", "tool.xap", "tool.apks", "archive.zip"}},
      {" .APK , .Xapk ", {"tool.apk", "game.xapk"}, {"notes.txt"}},
      {".tar.gz", {"a.tar.gz", "A.TAR.GZ"}, {"a.gz", "a.tar"}},
      {".a*,.b?", {}, {"x.abc", "x.bz", "x.a*"}}, // glob characters never widen the list
  };
  for (const auto& c : cases) {
    auto f = chooser_filter_for(c.accept);
    // An empty listed set marks an accept text that must give no filter at all.
    if (c.listed.empty()) {
      EXPECT_FALSE(f.has_value()) << c.accept;
      continue;
    }
    ASSERT_TRUE(f.has_value()) << c.accept;
    EXPECT_TRUE(f->mime_types.empty()) << c.accept;
    for (const auto& name : c.listed)
      EXPECT_TRUE(listed(*f, name)) << c.accept << ": " << name;
    for (const auto& name : c.hidden)
      EXPECT_FALSE(listed(*f, name)) << c.accept << ": " << name;
  }
  // The filter's name joins the accepted entries with ", ", trimmed of their spaces.
  auto packages = chooser_filter_for(".apk,.xapk");
  ASSERT_TRUE(packages.has_value());
  EXPECT_EQ(packages->name, ".apk, .xapk");
  // Media types go to the dialog's own type matching; what is neither is left out.
  auto mixed = chooser_filter_for("Image/*, .PNG, audio, , .");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->mime_types, std::vector<std::string>{"image/*"});
  EXPECT_EQ(mixed->patterns, std::vector<std::string>{"*.[pP][nN][gG]"});
  EXPECT_EQ(mixed->name, "Image/*, .PNG");
  for (const char* nothing : {"", " , ", "audio", ".", "/x", "x/"})
    EXPECT_FALSE(chooser_filter_for(nothing).has_value()) << nothing;
}

TEST_F(BridgeTest, ALinkOutGoesToTheOpenerWithItsScope) {
  std::vector<CommandAnswer> done;
  // A link out goes to the opener plugin as open_url, with the URL as its only argument and the
  // opener's scope from the table. The opener's own answer is relayed, and the dispatcher is not
  // involved.
  bridge().open_link("https://example.org/help?q=1",
                     Responder([&](CommandAnswer a) { done.push_back(std::move(a)); }));
  EXPECT_EQ(shown(done), "error opened nothing") << "the opener's own answer";
  ASSERT_EQ(plugin_calls.size(), 1u);
  EXPECT_EQ(plugin_calls[0].full_name, "plugin:opener|open_url");
  EXPECT_EQ(plugin_calls[0].arguments, (json{{"url", "https://example.org/help?q=1"}}));
  EXPECT_EQ(plugin_calls[0].scope, &authority.plugin_scopes.at("opener"));
  EXPECT_TRUE(dispatched.empty());
}

// ---- the program's commands and the plugins -------------------------------------------------

TEST_F(BridgeTest, TheDispatcherGetsTheCallAsSent) {
  // The dispatcher gets the name, the arguments unchanged, the payload kind and the same app
  // handle the bridge was built with.
  EXPECT_EQ(shown(call("get_system_roots", {{"a", 1}})), R"(ok ["/probe-root"])");
  EXPECT_EQ(last_dispatched.name, "get_system_roots");
  EXPECT_EQ(last_dispatched.arguments, (json{{"a", 1}}));
  EXPECT_FALSE(last_dispatched.bytes_payload);
  EXPECT_EQ(last_dispatched.app, app);

  // Payload::bytes turns into bytes_payload on the call the dispatcher sees.
  call("discover_devices", json(), Caller::own_top_document, Payload::bytes);
  EXPECT_TRUE(last_dispatched.bytes_payload);
}

TEST_F(BridgeTest, WithoutADispatcherEveryProgramCommandIsUnknown) {
  without_dispatcher = true;
  EXPECT_EQ(shown(call("get_system_roots")), not_found("get_system_roots"));
}

TEST_F(BridgeTest, APluginGetsItsCommandItsScopeAndTheWindow) {
  json args = {{"url", "https://example.org"}};
  // A plugin gets the command after the "|", the full name, the arguments, its own scope from the
  // table or null when it has none, and the calling window.
  EXPECT_EQ(shown(call("plugin:opener|open_url", args)), "error opened nothing");
  EXPECT_EQ(shown(call("plugin:probe|report", {{"results", json::array()}})), "ok null");
  ASSERT_EQ(plugin_calls.size(), 2u);
  const auto& opener = plugin_calls[0];
  EXPECT_EQ(opener.command, "open_url");
  EXPECT_EQ(opener.full_name, "plugin:opener|open_url");
  EXPECT_EQ(opener.arguments, args);
  EXPECT_EQ(opener.scope, &authority.plugin_scopes.at("opener"));
  EXPECT_EQ(opener.window, &window);
  EXPECT_EQ(plugin_calls[1].command, "report");
  EXPECT_EQ(plugin_calls[1].scope, nullptr) << "the probe has no scope";
}

// ---- the window's commands ------------------------------------------------------------------

TEST_F(BridgeTest, WindowCommands) {
  // A quote, a non-ASCII letter and a newline show that the title comes back JSON-encoded.
  window.title_text = "Quillmere \"β\"\n";
  window.scale = 2;
  struct Case {
    std::string command;
    json args;
    std::string answer;
    std::vector<std::string> actions;
  } cases[] = {
      {"minimize", {{"label", "main"}}, "ok null", {"minimize"}},
      {"minimize", json::object(), "ok null", {"minimize"}}, // no label: the calling window
      {"minimize", json(), "ok null", {"minimize"}},
      {"minimize", json::array({"other"}), "ok null", {"minimize"}},
      {"minimize", {{"label", "other"}}, "error window not found", {}},
      {"minimize", {{"label", "Main"}}, "error window not found", {}},
      {"minimize", {{"label", 1}}, "error window not found", {}},
      {"minimize", {{"label", nullptr}}, "error window not found", {}},
      {"internal_toggle_maximize", {{"label", "main"}}, "ok null", {"toggle_maximize"}},
      {"start_dragging", {{"label", "main"}}, "ok null", {"start_dragging"}},
      {"close", {{"label", "main"}}, "ok null", {"close after the answer"}},
      {"close", {{"label", "other"}}, "error window not found", {}},
      {"title", {{"label", "main"}}, R"(ok "Quillmere \"β\"\n")", {}},
      {"scale_factor", {{"label", "main"}}, "ok 2", {}},
      // Granted, but not one of the window's: the label is checked first.
      {"scene_identifier", {{"label", "main"}}, not_found("plugin:window|scene_identifier"), {}},
      {"scene_identifier", {{"label", "other"}}, "error window not found", {}},
  };
  // A missing, null or non-object argument set means the calling window. A label that is another
  // name, differs in case or is not a string gives "window not found". The label is checked before
  // the command is looked up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    window.actions.clear();
    EXPECT_EQ(shown(call("plugin:window|" + c.command, c.args)), c.answer);
    EXPECT_EQ(window.actions, c.actions);
  }
}

TEST_F(BridgeTest, WindowQueriesReadTheirOwnState) {
  struct Case {
    const char* command;
    bool FakeState::*flag;
  } cases[] = {
      {"is_maximized", &FakeState::maximized}, {"is_minimized", &FakeState::minimized},
      {"is_visible", &FakeState::visible},     {"is_decorated", &FakeState::decorated},
      {"is_resizable", &FakeState::resizable},
  };
  for (const auto& c : cases) {
    for (bool value : {true, false}) {
      // Every other flag the opposite way, so that a query reading the wrong one shows.
      window.state = FakeState{!value, !value, !value, !value, !value};
      window.state.*c.flag = value;
      EXPECT_EQ(shown(call(std::string("plugin:window|") + c.command, {{"label", "main"}})),
                value ? "ok true" : "ok false")
          << c.command;
      EXPECT_EQ(shown(call(std::string("plugin:window|") + c.command, {{"label", "x"}})),
                "error window not found")
          << c.command;
    }
  }
  EXPECT_TRUE(window.actions.empty());
}

TEST_F(BridgeTest, ToggleMaximizeIsAnsweredOnceTheWindowManagerHasAppliedIt) {
  // The answer waits for when_maximize_applied, so the call returns with none. It arrives once the
  // window manager's callback runs.
  EXPECT_EQ(shown(call("plugin:window|toggle_maximize", {{"label", "main"}})), "no answer");
  EXPECT_EQ(window.actions, std::vector<std::string>{"toggle_maximize"});
  window.apply_maximize();
  EXPECT_EQ(shown(answers), "ok null");

  window.actions.clear();
  // With the wrong label, nothing is toggled and no waiter is left behind.
  EXPECT_EQ(shown(call("plugin:window|toggle_maximize", {{"label", "other"}})),
            "error window not found");
  EXPECT_TRUE(window.actions.empty());
  EXPECT_TRUE(window.maximize_waiters.empty());
}

TEST_F(BridgeTest, TheDragAreaTogglesOnlyAResizableMaximizableWindow) {
  struct Case {
    bool resizable, maximizable, toggles;
  } cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    // internal_toggle_maximize always answers "ok null", but it toggles only when the config is
    // both resizable and maximizable.
    window_config.resizable = c.resizable;
    window_config.maximizable = c.maximizable;
    window.actions.clear();
    EXPECT_EQ(shown(call("plugin:window|internal_toggle_maximize", {{"label", "main"}})),
              "ok null");
    EXPECT_EQ(window.actions.size(), c.toggles ? 1u : 0u) << c.resizable << c.maximizable;
  }
}

// ---- the events' commands -------------------------------------------------------------------

TEST_F(BridgeTest, EventCommandArgumentErrors) {
  // listen needs an object with a string "event". unlisten needs a string "event" and an "eventId"
  // that is a non-negative whole number: -1, 1.5 and "1" are refused. emit is granted but
  // unanswered.
  const std::string listen_error =
      "error invalid args `event` for command `listen`: expected a string";
  const std::string unlisten_error =
      "error invalid args for command `unlisten`: expected `event` and `eventId`";
  struct Case {
    const char* command;
    const char* args; // as the page sends them
    std::string answer;
  } cases[] = {
      {"listen", "{}", listen_error},
      {"listen", R"({"event":5})", listen_error},
      {"listen", R"({"event":null})", listen_error},
      {"listen", R"(["transfer-progress"])", listen_error},
      {"listen", "null", listen_error},
      {"unlisten", R"({"event":"transfer-progress"})", unlisten_error},
      {"unlisten", R"({"eventId":1})", unlisten_error},
      {"unlisten", R"({"event":"transfer-progress","eventId":-1})", unlisten_error},
      {"unlisten", R"({"event":"transfer-progress","eventId":1.5})", unlisten_error},
      {"unlisten", R"({"event":"transfer-progress","eventId":"1"})", unlisten_error},
      {"unlisten", R"({"event":7,"eventId":1})", unlisten_error},
      {"emit", R"({"event":"transfer-progress"})", not_found("plugin:event|emit")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(call(std::string("plugin:event|") + c.command, json::parse(c.args))), c.answer)
        << c.command << " " << c.args;
  // None of the refused calls may leave a subscription behind.
  EXPECT_FALSE(events.has_listeners("transfer-progress"));
}

TEST_F(BridgeTest, ListenAndUnlistenKeepTheHubsSubscriptions) {
  // Ids are handed out in order, starting at 1.
  EXPECT_EQ(shown(call("plugin:event|listen", {{"event", "transfer-progress"}})), "ok 1");
  EXPECT_EQ(shown(call("plugin:event|listen", {{"event", "transfer-progress"}})), "ok 2");
  EXPECT_TRUE(events.has_listeners("transfer-progress"));
  EXPECT_EQ(shown(call("plugin:event|unlisten",
                       json::parse(R"({"event":"transfer-progress","eventId":1})"))),
            "ok null");
  EXPECT_TRUE(events.has_listeners("transfer-progress")) << "the second subscription stays";
  // An id under the wrong event is still answered "ok null", but it removes nothing.
  EXPECT_EQ(shown(call("plugin:event|unlisten", json::parse(R"({"event":"other","eventId":2})"))),
            "ok null");
  EXPECT_TRUE(events.has_listeners("transfer-progress"))
      << "an id is removed only under its own event";
  EXPECT_EQ(shown(call("plugin:event|unlisten",
                       json::parse(R"({"event":"transfer-progress","eventId":2})"))),
            "ok null");
  EXPECT_FALSE(events.has_listeners("transfer-progress"));
  // listen from another origin is refused, and no subscription is made.
  EXPECT_EQ(shown(call("plugin:event|listen", {{"event", "x"}}, Caller::other_origin)),
            acl_refusal("plugin:event|listen"));
  EXPECT_FALSE(events.has_listeners("x"));
}

// ---- messages and replies -------------------------------------------------------------------

TEST(BridgeMessages, ReadAsThePageScriptPostsThem) {
  // The name must be a string, or it stays empty. Missing args stay null. Only a boolean true in
  // "bytes" means a bytes payload. Text that does not parse, or is not an object, gives an empty
  // name.
  struct Case {
    const char* message;
    std::string name;
    json arguments;
    Payload payload;
  } cases[] = {
      {R"({"cmd":"get_system_roots","args":{}})", "get_system_roots", json::object(),
       Payload::json},
      {R"({"cmd":"qlm_api_request","args":{"url":"x","n":[1]}})",
       "qlm_api_request",
       {{"url", "x"}, {"n", {1}}},
       Payload::json},
      {R"({"cmd":"discover_devices","bytes":true})", "discover_devices", json(), Payload::bytes},
      {R"({"cmd":"discover_devices","bytes":false,"args":{}})", "discover_devices", json::object(),
       Payload::json},
      {R"({"cmd":"discover_devices","bytes":1})", "discover_devices", json(), Payload::json},
      {R"({"cmd":"x"})", "x", json(), Payload::json},
      {R"({"cmd":5,"args":{}})", "", json(), Payload::json},
      {R"({"args":{}})", "", json(), Payload::json},
      {R"(["get_system_roots"])", "", json(), Payload::json},
      {R"("get_system_roots")", "", json(), Payload::json},
      {"{\"cmd\":", "", json(), Payload::json},
      {"", "", json(), Payload::json},
  };
  for (const auto& c : cases) {
    PageCall call = read_page_message(c.message, kKey);
    EXPECT_EQ(call.name, c.name) << c.message;
    EXPECT_EQ(call.arguments, c.arguments) << c.message;
    EXPECT_EQ(call.payload, c.payload) << c.message;
    EXPECT_EQ(call.poster, Poster::other_script) << c.message << ": it carries no key";
  }
}

TEST(BridgeMessages, OnlyTheRunsKeyMarksTheBridgeScript) {
  const std::string key(kKey);
  struct Case {
    std::string key_field; // as it stands in the message, or empty for none
    Poster poster;
  } cases[] = {
      {"\"" + key + "\"", Poster::bridge_script},
      {"", Poster::other_script},
      {"\"\"", Poster::other_script},
      {"\"" + key.substr(0, key.size() - 1) + "\"", Poster::other_script},
      {"\"" + key + "0\"", Poster::other_script},
      {"\"" + key.substr(0, key.size() - 1) + "f\"", Poster::other_script},
      {"\"" + std::string(key.size(), 'a') + "\"", Poster::other_script},
      {"[\"" + key + "\"]", Poster::other_script},
      {"null", Poster::other_script},
      {"true", Poster::other_script},
  };
  // The key must be a JSON string equal to the run's key. An empty string, one character short,
  // one extra, a changed last character, the same length of other digits, an array, null or true
  // each leave the message as another script's.
  for (const auto& c : cases) {
    std::string message = R"({"cmd":"get_system_roots","args":{"k":1})" +
                          (c.key_field.empty() ? "" : ",\"key\":" + c.key_field) + "}";
    PageCall call = read_page_message(message, key);
    EXPECT_EQ(call.poster, c.poster) << message;
    EXPECT_EQ(call.name, "get_system_roots") << message;
    EXPECT_EQ(call.arguments, (json{{"k", 1}})) << message << ": the key is not an argument";
  }
  // A shell without a key knows no bridge script, whatever the message says.
  EXPECT_EQ(read_page_message(R"({"cmd":"x","key":""})", "").poster, Poster::other_script);
}

TEST(BridgeMessages, TheKeyGoesIntoTheBridgeScriptOnly) {
  unsigned char random[kBridgeKeyBytes];
  // Byte i is i * 37 + 250 modulo 256: 250, 31, 68 and 105 for i = 0 to 3, which are fa, 1f, 44
  // and 69 in hex.
  for (std::size_t i = 0; i < kBridgeKeyBytes; ++i)
    random[i] = static_cast<unsigned char>(i * 37 + 250);
  std::string key = bridge_key_text(random);
  EXPECT_EQ(key.size(), 2 * kBridgeKeyBytes);
  EXPECT_EQ(key.substr(0, 8), "fa1f4469") << "two lowercase hex digits a byte, in order";
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::string script = "(() => { const key = \"@QLM_BRIDGE_KEY@\"; post({cmd, key}); })();";
  // Only the placeholder is replaced; a script without it comes back unchanged.
  EXPECT_EQ(bridge_script_with_key(script, key),
            "(() => { const key = \"" + key + "\"; post({cmd, key}); })();");
  EXPECT_EQ(bridge_script_with_key("no placeholder", key), "no placeholder");
}

TEST(BridgeMessages, TheRealBridgeScriptHasOnePlaceForTheKey) {
  std::string with_key = bridge_script_with_key(scripts::bridge_js(), kKey);
  EXPECT_NE(with_key.find(std::string("const key = \"") + kKey + "\";"), std::string::npos);
  EXPECT_EQ(with_key.find("@QLM_BRIDGE_KEY@"), std::string::npos);
  // find and rfind agree only when the key occurs exactly once.
  EXPECT_EQ(with_key.find(kKey), with_key.rfind(kKey)) << "the key stands in the script once";
}

TEST(BridgeMessages, RepliesAsThePageScriptReadsThem) {
  // A reply is "1" followed by the JSON body for success, or "0" followed by the text for failure;
  // an empty failure text leaves just "0".
  EXPECT_EQ(reply_text(CommandAnswer::success(R"(["/a"])")), R"(1["/a"])");
  EXPECT_EQ(reply_text(CommandAnswer::success("null")), "1null");
  EXPECT_EQ(reply_text(CommandAnswer::failure("Command x not found")), "0Command x not found");
  EXPECT_EQ(reply_text(CommandAnswer::failure("")), "0");
  EXPECT_EQ(unanswered_text("qlm_api_request"), "Command qlm_api_request ended without an answer");
}

} // namespace
} // namespace qlm::shell
