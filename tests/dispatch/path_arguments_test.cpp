// Paths and addresses as the page sends them, through the dispatcher to the real handlers: a NUL
// inside a path or name is refused before anything local is touched, and an address without a
// host before any request, whichever command carries them. A C string ends at the NUL, so
// "a\0/harmless" once reached the system as "a".
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/folder_snapshot.hpp"
#include "device/http_client.hpp"
#include "lib/dispatch.hpp"
#include "support/form_encoding.hpp"
#include "transfers/fake_device.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeDevice;
using testing::folder_snapshot;
using testing::kToken;
using testing::TempDir;
using testing::ticket_for;
using testing::write_file;

CommandAnswer call(const std::string& name, const json& args) {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<CommandAnswer> answer;
  CommandCall c{name, args, false, std::make_shared<AppHandle>(), Responder([&](CommandAnswer a) {
                  std::lock_guard lock(mutex);
                  answer = std::move(a);
                  cv.notify_all();
                })};
  EXPECT_TRUE(dispatch_command(std::move(c))) << name;
  std::unique_lock lock(mutex);
  if (!cv.wait_for(lock, 20s, [&] { return answer.has_value(); }))
    return CommandAnswer::failure("<no answer>");
  return *answer;
}

std::string shown(const CommandAnswer& a) {
  return (a.ok ? "ok " : "error ") + a.body;
}

TEST(PathArguments, ANulInAnyPathOrNameIsRefusedBeforeAnythingIsTouched) {
  FakeDevice dev;
  const std::string vol = "/storage/emulated/0";
  write_file(dev.root() / "D/f.txt", "remote content");
  write_file(dev.root() / "one.txt", "remote file");
  const std::string upload_url =
      dev.base_url() + "/api/upload?path=" + uri_component_encode(vol) + "&filename=up.txt";
  // A ticket serves one download.
  const auto download_url = [&] {
    return dev.base_url() + "/api/download?ticket=" + ticket_for(dev, vol + "/one.txt") +
           "&path=" + uri_component_encode(vol + "/one.txt");
  };
  const std::string kInvalid = "error Invalid argument (os error 22)";
  // `work` is the case's local folder; each path reaches the system, cut at the NUL, as
  // something that is there (the folder a, the file "file") or could be made ("new").
  using Cut = std::function<std::string(const char* at, const char* rest)>;
  struct Case {
    const char* command;
    std::function<json(const Cut& cut, const std::string& work)> args;
    std::function<std::string(const Cut& cut)> answer;
  };
  const auto invalid = [&](const Cut&) { return kInvalid; };
  const Case cases[] = {
      {"list_local_directory",
       [](const Cut& cut, const std::string&) {
         return json{{"pathStr", cut("", "/etc")}};
       },
       invalid},
      {"trash_local_items",
       [](const Cut& cut, const std::string&) {
         return json{{"paths", {cut("/a", "/harmless")}}};
       },
       [](const Cut& cut) {
         return "error Could not move 1 of 1 items to the trash; the first was " +
                cut("/a", "/harmless") + ": Invalid argument (os error 22)";
       }},
      {"create_local_folder",
       [](const Cut& cut, const std::string&) {
         return json{{"parentPath", cut("/new", "/x")}, {"name", "n"}};
       },
       invalid},
      {"create_local_folder",
       [](const Cut&, const std::string& work) {
         return json{{"parentPath", work}, {"name", std::string("new\0x", 5)}};
       },
       invalid},
      {"upload_file_to_android",
       [&](const Cut& cut, const std::string&) {
         return json{{"localPath", cut("/file", ".txt")},
                     {"remoteUrl", upload_url},
                     {"token", kToken},
                     {"remoteFolder", vol},
                     {"certFingerprint", dev.fingerprint()}};
       },
       invalid},
      {"upload_folder_to_android",
       [&](const Cut& cut, const std::string&) {
         return json{{"localPath", cut("/a", "/x")},
                     {"remoteIp", dev.address()},
                     {"token", kToken},
                     {"remoteParentFolder", vol},
                     {"certFingerprint", dev.fingerprint()}};
       },
       invalid},
      {"download_file_from_android",
       [&](const Cut& cut, const std::string&) {
         return json{{"remoteUrl", download_url()},
                     {"token", kToken},
                     {"localPath", cut("/file", ".part")},
                     {"certFingerprint", dev.fingerprint()}};
       },
       invalid},
      {"download_file_from_android",
       [&](const Cut& cut, const std::string&) {
         return json{{"remoteUrl", download_url()},
                     {"token", kToken},
                     {"localPath", cut("/new", "/one.txt")},
                     {"certFingerprint", dev.fingerprint()}};
       },
       invalid},
      {"download_folder_from_android",
       [&](const Cut& cut, const std::string&) {
         return json{{"remotePath", vol + "/D"},
                     {"localParentPath", cut("/new", "/x")},
                     {"token", kToken},
                     {"remoteIp", dev.address()},
                     {"certFingerprint", dev.fingerprint()}};
       },
       invalid},
  };
  TempDir data;
  // The trash a faulty case would reach is this test's own (GIO reads this once per process).
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp / "a/harmless", "in a");
    write_file(tmp / "file", "local content");
    const std::string work = tmp.path().string();
    const Cut cut = [&](const char* at, const char* rest) {
      return work + at + std::string(1, '\0') + rest;
    };
    const json args = c.args(cut, work);
    SCOPED_TRACE(std::string(c.command) + " " + args.dump());
    const auto before = folder_snapshot(tmp.path());
    EXPECT_EQ(shown(call(c.command, args)), c.answer(cut));
    EXPECT_EQ(folder_snapshot(tmp.path()), before) << "the local folder changed";
    EXPECT_TRUE(fs::is_empty(data.path())) << "something went to the trash";
  }
  // Nothing went up: the uploads stopped at their local path.
  EXPECT_TRUE(dev.requests("/api/upload").empty());
  EXPECT_TRUE(dev.requests("/api/mkdir").empty());
}

// The page builds a device's URLs from its address; with no address at all they name no host.
// Whichever command carries such a URL or address, it is refused before any request: a host-less
// URL never parses, and a host-less address is refused before the URLs are built from it (built,
// "https:///api/browse" would ask for the host "api").
TEST(PathArguments, AHostlessDeviceAddressIsRefusedByEveryDeviceCommand) {
  TempDir tmp;
  write_file(tmp / "S/a.txt", "a");
  const std::string vol = "/storage/emulated/0";
  const std::string fp(64, 'a');
  const std::string address = ":8444"; // "https://" + "" + ":" + port + path
  const std::string url = "https://" + address;
  const std::pair<const char*, json> cases[] = {
      {"qlm_api_request", {{"method", "GET"}, {"url", url + "/api/volumes"}, {"token", kToken}}},
      {"upload_file_to_android",
       {{"localPath", (tmp / "S/a.txt").string()},
        {"remoteUrl", url + "/api/upload?path=x&filename=a.txt"},
        {"token", kToken},
        {"remoteFolder", vol},
        {"certFingerprint", fp}}},
      {"download_file_from_android",
       {{"remoteUrl", url + "/api/download?ticket=t&path=x"},
        {"token", kToken},
        {"localPath", (tmp / "down.txt").string()},
        {"certFingerprint", fp}}},
      {"upload_folder_to_android",
       {{"localPath", (tmp / "S").string()},
        {"remoteIp", address},
        {"token", kToken},
        {"remoteParentFolder", vol},
        {"certFingerprint", fp}}},
      {"download_folder_from_android",
       {{"remotePath", vol + "/D"},
        {"localParentPath", (tmp / "down").string()},
        {"token", kToken},
        {"remoteIp", address},
        {"certFingerprint", fp}}},
  };
  const std::map<std::string, std::string> answers = {
      {"qlm_api_request", "error builder error"},
      {"upload_file_to_android", "error builder error"},
      {"download_file_from_android", "error builder error"},
      {"upload_folder_to_android", "error empty host"},
      {"download_folder_from_android", "error empty host"},
  };
  const auto before = folder_snapshot(tmp.path());
  for (const auto& [command, args] : cases) {
    EXPECT_EQ(shown(call(command, args)), answers.at(command)) << command;
    EXPECT_EQ(folder_snapshot(tmp.path()), before) << command;
  }
}

} // namespace
} // namespace qlm
