/*
 * Checks how qlm::dispatch_command turns a named call with JSON arguments into one answer, using
 * Doubles whose handlers record what reached them, in place of the real commands. Each test builds
 * a CommandCall from a name, arguments, a bytes flag, a null app handle and a Responder from an
 * Inbox, then reads the first answer the Responder received. The tests cover the argument error
 * texts and which argument they name, result encoding, exact name lookup, which commands answer
 * inline and which from a task, pool occupancy read through qlm::runtime::load, throwing or empty
 * handlers, and a thousand concurrent calls each answered exactly once.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/api_request.hpp"
#include "device/download_file.hpp"
#include "device/download_folder.hpp"
#include "device/upload_file.hpp"
#include "device/upload_folder.hpp"
#include "discovery/discovery.hpp"
#include "lib/dispatch.hpp"
#include "local/create_local_folder.hpp"
#include "local/list_local_directory.hpp"
#include "local/system_roots.hpp"
#include "local/trash_local_items.hpp"
#include "runtime/runtime.hpp"
#include "store/load_paired_devices.hpp"
#include "store/save_paired_devices.hpp"

namespace {

using namespace std::chrono_literals;
using qlm::CommandAnswer;
using qlm::CommandCall;
using qlm::Handlers;
using qlm::Result;

// Collects the answers of one call: how many, which, and from which thread.
struct Inbox {
  // Guards every other field; the Responder callback may run on a task thread while the test reads
  // them.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<CommandAnswer> answers;
  // Thread of the most recent answer, compared with the test's own thread to tell inline answers
  // from task answers.
  std::thread::id answered_on;

  // The callback captures this, so the Inbox must stay alive until its call has been answered;
  // each answer is appended, so a second answer shows up in count().
  qlm::Responder responder() {
    return qlm::Responder([this](CommandAnswer a) {
      std::lock_guard lock(mutex);
      answered_on = std::this_thread::get_id();
      answers.push_back(std::move(a));
      cv.notify_all();
    });
  }
  // Returns a copy of the first answer without removing it, or nullopt if none arrives within the
  // limit.
  std::optional<CommandAnswer> wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, limit, [&] { return !answers.empty(); }))
      return std::nullopt;
    return answers.front();
  }
  // Used after a wait to detect extra answers, or immediately after dispatch to see that nothing
  // has answered yet.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return answers.size();
  }
};

// Handler doubles that record what reached them.
struct Doubles {
  // Guards calls and ran_on, which record() writes from whatever thread the dispatcher runs a
  // handler on.
  std::mutex mutex;
  std::vector<std::string> calls;
  // The decoded fields below stay nullopt or empty until the matching handler runs, so a test can
  // tell whether the arguments reached it.
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> path;
  std::optional<qlm::ApiRequestArgs> api;
  std::optional<qlm::UploadFileArgs> upload;
  std::vector<qlm::PairedDeviceConfig> saved;
  // Thread of the last handler run, used to check that a command ran on, or off, the test's
  // thread.
  std::thread::id ran_on;

  void record(const char* name) {
    std::lock_guard lock(mutex);
    calls.emplace_back(name);
    ran_on = std::this_thread::get_id();
  }

  // Every call builds a fresh Handlers whose lambdas capture this, so the Doubles must outlive
  // every command dispatched with them.
  Handlers handlers() {
    Handlers h;
    h.replace<&qlm::get_system_roots>([this] {
      record("get_system_roots");
      return std::vector<std::string>{"/", "/home/u"};
    });
    h.replace<&qlm::discover_devices>([this](const qlm::DiscoverDevicesArgs& a) {
      record("discover_devices");
      timeout_ms = a.timeout_ms;
      // The quoted name checks that the answer escapes quotes when the result is turned into JSON.
      return std::vector<qlm::DiscoveredDevice>{{"10.0.0.2", "d1", "Pixel \"7\"", 8444, true}};
    });
    h.replace<&qlm::load_paired_devices>(
        [this](const qlm::AppHandle&) -> Result<std::vector<qlm::PairedDeviceConfig>> {
          record("load_paired_devices");
          // Always fails, so the tests can see how an error Result becomes an "error " answer.
          return qlm::err("unknown path");
        });
    h.replace<&qlm::save_paired_devices>(
        [this](const qlm::AppHandle&, const qlm::SavePairedDevicesArgs& a) {
          record("save_paired_devices");
          saved = a.devices;
          return Result<void>();
        });
    h.replace<&qlm::list_local_directory>(
        [this](const qlm::ListLocalDirectoryArgs& a) -> Result<std::vector<qlm::LocalFileEntry>> {
          record("list_local_directory");
          // Stored as received, so the tests can tell an empty path from an absent one.
          path = a.path_str;
          return std::vector<qlm::LocalFileEntry>{{"a.txt", "/x/a.txt", false, 3, 1700000000}};
        });
    h.replace<&qlm::qlm_api_request>([this](const qlm::ApiRequestArgs& a) -> Result<std::string> {
      record("qlm_api_request");
      api = a;
      // The trailing newline and quotes show that a string result is sent as a JSON string, with
      // escapes, not as raw JSON.
      return std::string("{\"ok\":true}\n");
    });
    h.replace<&qlm::upload_file_to_android>(
        [this](const qlm::AppHandle&, const qlm::UploadFileArgs& a) -> Result<std::string> {
          record("upload_file_to_android");
          upload = a;
          return std::string("success");
        });
    h.replace<&qlm::upload_folder_to_android>(
        [this](const qlm::AppHandle&, const qlm::UploadFolderArgs&) {
          record("upload_folder_to_android");
          return Result<void>();
        });
    h.replace<&qlm::download_file_from_android>(
        [this](const qlm::AppHandle&, const qlm::DownloadFileArgs&) -> Result<void> {
          record("download_file_from_android");
          return qlm::err("Local file does not exist");
        });
    h.replace<&qlm::download_folder_from_android>(
        [this](const qlm::AppHandle&, const qlm::DownloadFolderArgs&) {
          record("download_folder_from_android");
          return Result<void>();
        });
    h.replace<&qlm::create_local_folder>([this](const qlm::CreateLocalFolderArgs& a) {
      record("create_local_folder");
      // Joined with "|" so one string shows both arguments, e.g. "/p" and "New" give "/p|New".
      path = a.parent_path + "|" + a.name;
      return Result<void>();
    });
    h.replace<&qlm::trash_local_items>([this](const qlm::TrashLocalItemsArgs& a) {
      record("trash_local_items");
      std::string joined;
      // Each path is followed by "|", so ["/a","/b c"] gives "/a|/b c|" and an empty list gives
      // "".
      for (const auto& p : a.paths)
        joined += p + "|";
      path = joined;
      // Fails on every call, even after recording, so the answer checked is always this error
      // text.
      return Result<void>(qlm::err("Could not move 1 of 2 items to the trash"));
    });
    return h;
  }
  std::size_t call_count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// Dispatches one call and waits up to ten seconds for its first answer; a timeout gives a "<no
// answer>" failure so the checks below still run.
CommandAnswer call(Doubles& d, const std::string& name, const nlohmann::json& args,
                   bool bytes = false) {
  Inbox inbox;
  CommandCall c{name, args, bytes, nullptr, inbox.responder()};
  // A true return means the name was found; the answer itself arrives through the responder,
  // perhaps from another thread.
  EXPECT_TRUE(qlm::dispatch_command(std::move(c), d.handlers())) << name;
  auto a = inbox.wait();
  EXPECT_TRUE(a.has_value()) << name << " was not answered";
  return a.value_or(CommandAnswer::failure("<no answer>"));
}

// Folds success and body into one string, so one comparison checks both.
std::string shown(const CommandAnswer& a) {
  return (a.ok ? "ok " : "error ") + a.body;
}

// The exact argument error text, e.g. ("timeoutMs", "discover_devices", "x") gives "error invalid
// args `timeoutMs` for command `discover_devices`: x".
std::string arg_error(const char* key, const char* command, const std::string& reason) {
  return std::string("error invalid args `") + key + "` for command `" + command + "`: " + reason;
}

// Each row holds raw arguments and either the decimal value that should reach the handler or the
// reason text of the expected argument error.
TEST(Dispatch, UnsignedArgumentCases) {
  const std::string missing = "command discover_devices missing required key timeoutMs";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"timeoutMs":0})", "0"},
      {R"({"timeoutMs":3000,"appHandle":1,"TimeoutMs":"x"})", "3000"},
      {R"({"timeoutMs":18446744073709551615})", "18446744073709551615"},
      {R"({"timeoutMs":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"timeoutMs":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"timeoutMs":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"timeoutMs":"3000"})", R"(invalid type: string "3000", expected u64)"},
      {R"({"timeoutMs":null})", "invalid type: null, expected u64"},
      {R"({"timeoutMs":true})", "invalid type: boolean `true`, expected u64"},
      {R"({"timeoutMs":[]})", "invalid type: sequence, expected u64"},
      {R"({})", missing},
      {R"({"timeoutms":3000})", missing},
      {R"([3000])", missing},
      {R"(null)", missing},
      {R"("timeoutMs")", missing},
  };
  // The answer decides which branch runs, so a row expecting a value still fails if the call is
  // refused.
  for (const auto& [args, outcome] : cases) {
    Doubles d;
    auto a = call(d, "discover_devices", nlohmann::json::parse(args));
    // Extra keys, including "TimeoutMs" with different case, are ignored. 18446744073709551615 is
    // the largest u64 and is accepted; one more is reported as floating point, as is 1e3 though it
    // is whole.
    if (a.ok) {
      ASSERT_TRUE(d.timeout_ms.has_value()) << args;
      EXPECT_EQ(std::to_string(*d.timeout_ms), outcome) << args;
      EXPECT_EQ(a.body,
                R"([{"ip":"10.0.0.2","id":"d1","name":"Pixel \"7\"","port":8444,"is_tv":true}])");
    } else {
      // An object lacking the exact key, as well as an array, null or string argument, all give
      // the missing-key reason.
      EXPECT_EQ(shown(a), arg_error("timeoutMs", "discover_devices", outcome)) << args;
      // A refused argument must stop the call before the handler runs.
      EXPECT_EQ(d.call_count(), 0u) << "discovery ran for " << args;
    }
  }
}

TEST(Dispatch, TextArgumentCases) {
  struct Case {
    const char* args;
    // Reasons here are the texts after the arg_error prefix.
    std::string outcome; // "=" + the path that reached the handler, or the reason
  };
  const Case required[] = {
      {R"({"pathStr":"/home/u"})", "=/home/u"},
      {R"({"pathStr":""})", "="},
      {R"({"pathStr":null})", "invalid type: null, expected a string"},
      {R"({"pathStr":5})", "invalid type: integer `5`, expected a string"},
      {R"({"pathStr":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"PathStr":"/"})", "command list_local_directory missing required key pathStr"},
  };
  for (const auto& c : required) {
    Doubles d;
    auto a = call(d, "list_local_directory", nlohmann::json::parse(c.args));
    // An empty string is a valid path and must reach the handler unchanged.
    if (c.outcome.starts_with("=")) {
      ASSERT_TRUE(a.ok) << c.args << ": " << a.body;
      EXPECT_EQ(d.path, c.outcome.substr(1));
      EXPECT_EQ(
          a.body,
          R"([{"name":"a.txt","path":"/x/a.txt","is_dir":false,"size":3,"modified":1700000000}])");
    } else {
      EXPECT_EQ(shown(a), arg_error("pathStr", "list_local_directory", c.outcome)) << c.args;
    }
  }

  // Optional texts: absent and null both mean no value.
  const std::pair<const char*, std::optional<std::string>> optional[] = {
      {R"({"method":"GET","url":"u"})", std::nullopt},
      {R"({"method":"GET","url":"u","token":null})", std::nullopt},
      {R"({"method":"GET","url":"u","token":""})", ""},
      {R"({"method":"GET","url":"u","token":"abc"})", "abc"},
  };
  // token is optional: absent and null both give nullopt, while an empty string is kept as an
  // empty value.
  for (const auto& [args, token] : optional) {
    Doubles d;
    auto a = call(d, "qlm_api_request", nlohmann::json::parse(args));
    ASSERT_TRUE(a.ok) << args;
    ASSERT_TRUE(d.api.has_value());
    EXPECT_EQ(d.api->token, token) << args;
    // body_json was never sent, so it must stay absent.
    EXPECT_EQ(d.api->body_json, std::nullopt);
    EXPECT_EQ(a.body, R"("{\"ok\":true}\n")");
  }
  // An optional argument that is present is still type-checked.
  Doubles d;
  EXPECT_EQ(shown(call(d, "qlm_api_request",
                       nlohmann::json::parse(R"({"method":"GET","url":"u","token":5})"))),
            arg_error("token", "qlm_api_request", "invalid type: integer `5`, expected a string"));
}

// Arguments are checked in a fixed order and the first failure ends the check. {"url":5} reports
// the missing method, not the bad url, and localParentPath is reported before the bad token and
// certFingerprint.
TEST(Dispatch, OnlyTheFirstBadArgumentIsReported) {
  struct Case {
    const char* command;
    const char* args;
    std::string answer;
  };
  const Case cases[] = {
      {"qlm_api_request", R"({"url":5})",
       arg_error("method", "qlm_api_request",
                 "command qlm_api_request missing required key method")},
      {"qlm_api_request", R"({"method":"GET","url":5,"token":7})",
       arg_error("url", "qlm_api_request", "invalid type: integer `5`, expected a string")},
      {"upload_file_to_android", R"({"localPath":"/a","remoteUrl":"u","token":"t"})",
       arg_error("remoteFolder", "upload_file_to_android",
                 "command upload_file_to_android missing required key remoteFolder")},
      {"download_folder_from_android", R"({"remotePath":"/r","token":1,"certFingerprint":2})",
       arg_error("localParentPath", "download_folder_from_android",
                 "command download_folder_from_android missing required key localParentPath")},
      {"upload_folder_to_android",
       R"({"localPath":"/a","remoteIp":"h","token":"t","remoteParentFolder":"/p","certFingerprint":false})",
       arg_error("certFingerprint", "upload_folder_to_android",
                 "invalid type: boolean `false`, expected a string")},
      {"download_file_from_android", R"({"remoteUrl":"u","token":"t"})",
       arg_error("localPath", "download_file_from_android",
                 "command download_file_from_android missing required key localPath")},
      {"create_local_folder", R"({"parentPath":"/p","name":7})",
       arg_error("name", "create_local_folder", "invalid type: integer `7`, expected a string")},
      {"create_local_folder", R"({"name":"n"})",
       arg_error("parentPath", "create_local_folder",
                 "command create_local_folder missing required key parentPath")},
      {"trash_local_items", R"({"paths":"/a"})",
       arg_error("paths", "trash_local_items",
                 R"(invalid type: string "/a", expected a sequence)")},
      {"trash_local_items", R"({"paths":["/a",3]})",
       arg_error("paths", "trash_local_items", "invalid type: integer `3`, expected a string")},
      {"trash_local_items", R"({})",
       arg_error("paths", "trash_local_items",
                 "command trash_local_items missing required key paths")},
  };
  // No handler may run for any refused call, so call_count must stay zero.
  for (const auto& c : cases) {
    Doubles d;
    EXPECT_EQ(shown(call(d, c.command, nlohmann::json::parse(c.args))), c.answer) << c.command;
    EXPECT_EQ(d.call_count(), 0u) << c.command << "'s handler ran";
  }
}

// A void success answers "ok null". An empty paths list is still passed to the handler, whose
// fixed error comes back.
TEST(Dispatch, LocalFolderCommandsReachTheirHandlersOffTheMainThread) {
  struct Case {
    const char* command;
    const char* args;
    std::string answer;
    std::string reached;
  };
  const Case cases[] = {
      {"create_local_folder", R"({"parentPath":"/p","name":"New"})", "ok null", "/p|New"},
      {"trash_local_items", R"({"paths":["/a","/b c"]})",
       "error Could not move 1 of 2 items to the trash", "/a|/b c|"},
      {"trash_local_items", R"({"paths":[]})", "error Could not move 1 of 2 items to the trash",
       ""},
  };
  for (const auto& c : cases) {
    Doubles d;
    EXPECT_EQ(shown(call(d, c.command, nlohmann::json::parse(c.args))), c.answer) << c.command;
    EXPECT_EQ(d.path, c.reached);
    // ran_on is written by the handler's thread, so a match with the test's thread would mean the
    // command ran inline.
    EXPECT_NE(d.ran_on, std::this_thread::get_id()) << c.command << " ran on the caller's thread";
  }
}

// A call marked as a bytes payload has no JSON keys; the first argument a command reads reports
// this.
TEST(Dispatch, BytesPayloadIsRefusedAtTheFirstArgument) {
  Doubles d;
  EXPECT_EQ(shown(call(d, "list_local_directory", nlohmann::json::object(), true)),
            arg_error("pathStr", "list_local_directory",
                      "command list_local_directory expected a value for key pathStr but the IPC "
                      "call used a bytes payload"));
  EXPECT_EQ(shown(call(d, "qlm_api_request", nlohmann::json::object(), true)),
            arg_error("method", "qlm_api_request",
                      "command qlm_api_request expected a value for key method but the IPC call "
                      "used a bytes payload"));
  // A command without arguments from the page does not care.
  EXPECT_TRUE(call(d, "get_system_roots", nullptr, true).ok);
}

// One Doubles serves all calls, so call_count counts how many calls reached the handler.
TEST(Dispatch, DevicesArgument) {
  Doubles d;
  EXPECT_EQ(shown(call(d, "save_paired_devices", nlohmann::json::parse(R"({"devices":[]})"))),
            "ok null");
  // An empty list is a valid argument and reaches the handler.
  EXPECT_EQ(d.call_count(), 1u);
  const std::pair<const char*, std::string> bad[] = {
      {R"({"devices":{}})", "invalid type: map, expected a sequence"},
      {R"({"devices":null})", "invalid type: null, expected a sequence"},
      {R"({"devices":[{"ip":"a"}]})", "missing field `id`"},
      {R"({})", "command save_paired_devices missing required key devices"},
  };
  // Each refused row must leave call_count at 1.
  for (const auto& [args, reason] : bad)
    EXPECT_EQ(shown(call(d, "save_paired_devices", nlohmann::json::parse(args))),
              arg_error("devices", "save_paired_devices", reason));
  EXPECT_EQ(d.call_count(), 1u);
  // A device given as a seven-element array is accepted in place of an object and decoded by
  // position, so port is the fourth element.
  auto ok = call(d, "save_paired_devices",
                 nlohmann::json::parse(R"({"devices":[["1.2.3.4","i","n",8444,false,"t","f"]]})"));
  EXPECT_TRUE(ok.ok);
  ASSERT_EQ(d.saved.size(), 1u);
  EXPECT_EQ(d.saved[0].port, 8444);
}

// A vector result answers as a JSON array, a string as a JSON string, a void success as null, and
// an error as its message.
TEST(Dispatch, AnswersByResultKind) {
  Doubles d;
  EXPECT_EQ(shown(call(d, "get_system_roots", nlohmann::json::object())), R"(ok ["/","/home/u"])");
  EXPECT_EQ(shown(call(d, "load_paired_devices", nlohmann::json::object())), "error unknown path");
  EXPECT_EQ(
      shown(call(d, "upload_file_to_android",
                 nlohmann::json::parse(
                     R"({"localPath":"/a","remoteUrl":"u","token":"t","remoteFolder":"/r"})"))),
      R"(ok "success")");
  // An omitted certFingerprint reaches the upload handler as nullopt.
  EXPECT_EQ(d.upload->cert_fingerprint, std::nullopt);
  EXPECT_EQ(shown(call(d, "download_file_from_android",
                       nlohmann::json::parse(R"({"remoteUrl":"u","token":"t","localPath":"/l"})"))),
            "error Local file does not exist");
  EXPECT_EQ(shown(call(
                d, "download_folder_from_android",
                nlohmann::json::parse(
                    R"({"remotePath":"/r","localParentPath":"/l","token":"t","remoteIp":"h:1"})"))),
            "ok null");
  EXPECT_EQ(
      shown(call(
          d, "upload_folder_to_android",
          nlohmann::json::parse(
              R"({"localPath":"/l","remoteIp":"h:1","token":"t","remoteParentFolder":"/p"})"))),
      "ok null");
}

// Every listed name is found and answered.
TEST(Dispatch, NamesMatchExactlyOrNotAtAll) {
  const char* names[] = {"get_system_roots",           "discover_devices",
                         "load_paired_devices",        "save_paired_devices",
                         "list_local_directory",       "qlm_api_request",
                         "upload_file_to_android",     "upload_folder_to_android",
                         "download_file_from_android", "download_folder_from_android"};
  // Each name gets its own Doubles and Inbox so answers cannot mix between names.
  for (const char* name : names) {
    Doubles d;
    Inbox inbox;
    EXPECT_TRUE(qlm::dispatch_command(
        {name, nlohmann::json::object(), false, nullptr, inbox.responder()}, d.handlers()));
    EXPECT_TRUE(inbox.wait().has_value()) << name;
  }
  const char* others[] = {"Get_system_roots",
                          "GET_SYSTEM_ROOTS",
                          "get_system_roots ",
                          " get_system_roots",
                          "get_system_root",
                          "qlm_api_reques",
                          "qlm_api_request_x",
                          "download_folder_from_androix",
                          "",
                          "plugin:event|listen",
                          "save_paired_devicez",
                          "list_local_directorY"};
  // Case changes, spaces, one letter off, the empty name and a plugin-style name are all unknown:
  // dispatch returns false, with no answer and no handler call.
  for (const char* name : others) {
    Doubles d;
    Inbox inbox;
    EXPECT_FALSE(qlm::dispatch_command(
        {name, nlohmann::json::object(), false, nullptr, inbox.responder()}, d.handlers()))
        << '"' << name << '"';
    // Gives a stray answer from a task a moment to arrive before the counts are checked.
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(inbox.count(), 0u) << name;
    EXPECT_EQ(d.call_count(), 0u) << name;
  }
  // The text for an unknown command names it, e.g. "Command get_system_root not found".
  EXPECT_EQ(qlm::command_not_found_text("get_system_root"), "Command get_system_root not found");
}

// No wait here: the answer must already be in the inbox when dispatch_command returns.
TEST(Dispatch, SynchronousCommandsAnswerBeforeReturning) {
  Doubles d;
  Inbox inbox;
  ASSERT_TRUE(
      qlm::dispatch_command({"list_local_directory", nlohmann::json::parse(R"({"pathStr":"/"})"),
                             false, nullptr, inbox.responder()},
                            d.handlers()));
  EXPECT_EQ(inbox.count(), 1u);
  // Both the answer and the handler came from the test's own thread.
  EXPECT_EQ(inbox.answered_on, std::this_thread::get_id());
  EXPECT_EQ(d.ran_on, std::this_thread::get_id());
}

TEST(Dispatch, AsynchronousCommandsRunInATaskAndReadArgumentsThere) {
  // The handler waits for the test: if the dispatcher ran it inline, it would never return.
  std::atomic<bool> go{false};
  Doubles d;
  auto h = d.handlers();
  // Spins until the test sets go, so only a call run on another thread lets dispatch_command
  // return.
  h.replace<&qlm::qlm_api_request>([&](const qlm::ApiRequestArgs&) -> Result<std::string> {
    while (!go.load())
      std::this_thread::sleep_for(1ms);
    return std::string("late");
  });
  Inbox inbox;
  ASSERT_TRUE(qlm::dispatch_command({"qlm_api_request",
                                     nlohmann::json::parse(R"({"method":"GET","url":"u"})"), false,
                                     nullptr, inbox.responder()},
                                    h));
  // Checked before go is set, while the handler is still blocked, so no answer can exist yet.
  EXPECT_EQ(inbox.count(), 0u);
  go = true;
  auto a = inbox.wait();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(shown(*a), R"(ok "late")");
  EXPECT_NE(inbox.answered_on, std::this_thread::get_id());

  // An argument error of an asynchronous command comes from the task as well.
  Inbox bad;
  // Empty arguments make download_file_from_android fail on its first key, remoteUrl.
  ASSERT_TRUE(qlm::dispatch_command(
      {"download_file_from_android", nlohmann::json::object(), false, nullptr, bad.responder()},
      d.handlers()));
  auto e = bad.wait();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(shown(*e),
            arg_error("remoteUrl", "download_file_from_android",
                      "command download_file_from_android missing required key remoteUrl"));
  // The refusal came from a task thread, so argument decoding for this command happens inside the
  // task.
  EXPECT_NE(bad.answered_on, std::this_thread::get_id());
}

// While a command's work runs, it occupies exactly one thread: a device request a task thread;
// an upload, whose whole work blocks, a thread of the blocking pool and no task thread waiting
// for it.
TEST(Dispatch, EachCommandHoldsOneThreadOfItsPoolWhileItRuns) {
  // tasks and blocking are the pool counts expected while the handler is held.
  struct Case {
    const char* name;
    const char* args;
    std::size_t tasks;
    std::size_t blocking;
  };
  const Case cases[] = {
      {"qlm_api_request", R"({"method":"GET","url":"u"})", 1, 0},
      {"upload_file_to_android",
       R"({"localPath":"/a","remoteUrl":"u","token":"t","remoteFolder":"/f"})", 0, 1},
      {"upload_folder_to_android",
       R"({"localPath":"/a","remoteIp":"10.0.0.2","token":"t","remoteParentFolder":"/f"})", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> go{false}, running{false};
    // Signals that the handler has started, then keeps its thread busy until the test releases it.
    auto hold = [&] {
      running = true;
      while (!go.load())
        std::this_thread::sleep_for(1ms);
    };
    // Starts from an empty Handlers; only the three held commands are replaced.
    Handlers h;
    h.replace<&qlm::qlm_api_request>([&](const qlm::ApiRequestArgs&) -> Result<std::string> {
      hold();
      return std::string("done");
    });
    h.replace<&qlm::upload_file_to_android>(
        [&](const qlm::AppHandle&, const qlm::UploadFileArgs&) -> Result<std::string> {
          hold();
          return std::string("success");
        });
    h.replace<&qlm::upload_folder_to_android>(
        [&](const qlm::AppHandle&, const qlm::UploadFolderArgs&) -> Result<void> {
          hold();
          return {};
        });
    // The previous case's job may still be finishing after its answer; start from idle pools.
    auto idle = [] {
      // Returns the current number of busy task and blocking threads, read before the call as a
      // baseline of zero.
      const auto now = qlm::runtime::load();
      return now.tasks == 0 && now.blocking == 0;
    };
    const auto settle = std::chrono::steady_clock::now() + 10s;
    while (!idle() && std::chrono::steady_clock::now() < settle)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(idle()) << "the pools never fell idle";
    Inbox inbox;
    ASSERT_TRUE(qlm::dispatch_command(
        {c.name, nlohmann::json::parse(c.args), false, nullptr, inbox.responder()}, h));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls until the handler is running, so the pool reading below is taken while it holds its
    // thread.
    while (!running.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(running.load()) << "the handler never started";
    // Read before go is set, while the handler still holds its thread, so the counts include it.
    const auto during = qlm::runtime::load();
    // Releases the handler so it can answer; the counts are checked only after that answer
    // arrives.
    go = true;
    ASSERT_TRUE(inbox.wait().has_value());
    EXPECT_EQ(during.tasks, c.tasks);
    EXPECT_EQ(during.blocking, c.blocking);
  }
}

TEST(Dispatch, ThrowingHandlersAreAnsweredOnce) {
  Doubles d;
  auto h = d.handlers();
  // A std::exception's message is quoted in the answer; the int thrown below carries no message,
  // so its answer has none.
  h.replace<&qlm::get_system_roots>(
      []() -> std::vector<std::string> { throw std::runtime_error("boom"); });
  h.replace<&qlm::qlm_api_request>(
      [](const qlm::ApiRequestArgs&) -> Result<std::string> { throw 7; });
  // A missing handler is a failure too, never silence.
  h.replace<&qlm::download_folder_from_android>(
      Handlers::Function<&qlm::download_folder_from_android>());
  {
    Inbox inbox;
    qlm::dispatch_command({"get_system_roots", nullptr, false, nullptr, inbox.responder()}, h);
    EXPECT_EQ(shown(*inbox.wait()), R"(error task get_system_roots failed with message "boom")");
  }
  {
    Inbox inbox;
    qlm::dispatch_command({"qlm_api_request",
                           nlohmann::json::parse(R"({"method":"GET","url":"u"})"), false, nullptr,
                           inbox.responder()},
                          h);
    EXPECT_EQ(shown(*inbox.wait()), "error task qlm_api_request failed");
  }
  {
    Inbox inbox;
    qlm::dispatch_command(
        {"download_folder_from_android",
         nlohmann::json::parse(
             R"({"remotePath":"/r","localParentPath":"/l","token":"t","remoteIp":"h"})"),
         false, nullptr, inbox.responder()},
        h);
    auto a = inbox.wait();
    ASSERT_TRUE(a.has_value());
    EXPECT_FALSE(a->ok);
    EXPECT_TRUE(a->body.starts_with("task download_folder_from_android failed")) << a->body;
    // The pause lets a second answer arrive, which count() would show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(inbox.count(), 1u);
  }
}

// Many calls at once from several threads, each with its own answer: every one is answered
// exactly once, with its own result, in bounded time.
TEST(Dispatch, ThousandConcurrentAsynchronousCalls) {
  // Four threads share the calls: thread t sends every i with i mod 4 equal to t.
  constexpr int kCalls = 1000;
  std::mutex mutex;
  std::condition_variable cv;
  // Per-call answer counts and bodies, indexed by i and written under mutex by each responder.
  std::vector<int> answers(kCalls, 0);
  std::vector<std::string> bodies(kCalls);
  int answered = 0;

  Handlers h;
  h.replace<&qlm::qlm_api_request>([](const qlm::ApiRequestArgs& a) -> Result<std::string> {
    // Every call blocks for a while, as a device request does.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::hash<std::string>{}(a.url) % 30));
    if (a.method == "FAIL")
      return qlm::err("HTTP error 500 for " + a.url);
    return a.url;
  });

  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = t; i < kCalls; i += 4) {
        // Each call has its own responder capturing i, so an answer given to the wrong call shows
        // up in the bodies check.
        qlm::Responder r([&, i](CommandAnswer a) {
          std::lock_guard lock(mutex);
          ++answers[static_cast<std::size_t>(i)];
          bodies[static_cast<std::size_t>(i)] = (a.ok ? "ok " : "error ") + a.body;
          ++answered;
          cv.notify_all();
        });
        // Every seventh call fails in the handler and every tenth call starting at 3 loses method;
        // the missing key wins, so call 63 is an argument error though 63 mod 7 is 0.
        nlohmann::json args = {{"method", i % 7 == 0 ? "FAIL" : "GET"},
                               {"url", "https://10.0.0.1:8444/api/" + std::to_string(i)}};
        if (i % 10 == 3)
          args.erase("method");
        EXPECT_TRUE(qlm::dispatch_command({"qlm_api_request", args, false, nullptr, r}, h));
      }
    });
  }
  for (auto& c : callers)
    c.join();
  {
    std::unique_lock lock(mutex);
    // Waits until the total reaches kCalls; a timeout reports how many were answered.
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return answered >= kCalls; }))
        << answered << " of " << kCalls << " answered";
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
  // After all calls answered, the pause lets any duplicate answer arrive before the counts are
  // checked.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(answered, kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // Each call answered exactly once, so answered reaching kCalls was not made up by duplicates.
    ASSERT_EQ(answers[static_cast<std::size_t>(i)], 1) << "call " << i;
    std::string url = "https://10.0.0.1:8444/api/" + std::to_string(i);
    // The expected body follows the same rules as the arguments above, checked in the same order:
    // missing method first, then the FAIL error, else the URL as a JSON string.
    std::string expected = i % 10 == 3
                               ? arg_error("method", "qlm_api_request",
                                           "command qlm_api_request missing required key method")
                           : i % 7 == 0 ? "error HTTP error 500 for " + url
                                        : "ok \"" + url + "\"";
    ASSERT_EQ(bodies[static_cast<std::size_t>(i)], expected) << "call " << i;
  }
}

} // namespace
