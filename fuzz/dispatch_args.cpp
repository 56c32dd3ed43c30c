// One whole call through the dispatcher with handler doubles: a command name (one of the table's, a
// near miss or anything) and any JSON arguments. Every call of a known name is answered exactly
// once, with writable JSON on success; an unknown name is left to the caller.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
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
#include "store/load_paired_devices.hpp"
#include "store/save_paired_devices.hpp"

using namespace qlm;

namespace {

constexpr std::array<const char*, 14> kNames = {
    "discover_devices",           "load_paired_devices",
    "save_paired_devices",        "list_local_directory",
    "get_system_roots",           "qlm_api_request",
    "upload_file_to_android",     "upload_folder_to_android",
    "download_file_from_android", "download_folder_from_android",
    "create_local_folder",        "trash_local_items",
    "Discover_Devices",           "qlm_api_request "};

// Doubles that answer at once and touch nothing; what they answer depends on the input, so both
// the value and the error paths of the answer are taken.
Handlers doubles(bool fail) {
  Handlers h;
  auto maybe = [fail](auto value) -> decltype(Result(value)) {
    if (fail)
      return err("double failed");
    return value;
  };
  auto none = [fail](auto&&...) -> Result<void> {
    if (fail)
      return err("double failed");
    return {};
  };
  h.replace<&get_system_roots>([] { return std::vector<std::string>{"/"}; });
  h.replace<&discover_devices>(
      [](const DiscoverDevicesArgs&) { return std::vector<DiscoveredDevice>{}; });
  h.replace<&load_paired_devices>(
      [maybe](const AppHandle&) { return maybe(std::vector<PairedDeviceConfig>{}); });
  h.replace<&save_paired_devices>(
      [fail](const AppHandle&, const SavePairedDevicesArgs& a) -> Result<void> {
        for (const auto& x : a.devices)
          fuzz::expect_writable(to_json(x), "saved devices are writable");
        if (fail)
          return err("double failed");
        return {};
      });
  h.replace<&list_local_directory>([maybe](const ListLocalDirectoryArgs& a) {
    return maybe(std::vector<LocalFileEntry>{LocalFileEntry{a.path_str, a.path_str, false, 0, 0}});
  });
  h.replace<&qlm_api_request>([maybe](const ApiRequestArgs& a) { return maybe(a.url); });
  h.replace<&upload_file_to_android>(
      [maybe](const AppHandle&, const UploadFileArgs&) { return maybe(std::string("success")); });
  h.replace<&upload_folder_to_android>(none);
  h.replace<&download_file_from_android>(none);
  h.replace<&download_folder_from_android>(none);
  h.replace<&create_local_folder>(none);
  h.replace<&trash_local_items>(none);
  return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool fail = in.ConsumeBool();
  const bool bytes = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  std::string name = in.ConsumeBool()
                         ? kNames[in.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1)]
                         : in.ConsumeRandomLengthString(40);
  const std::string rest = in.ConsumeRemainingBytesAsString();
  auto args = nlohmann::json::parse(rest, nullptr, false);
  if (args.is_discarded())
    args = nlohmann::json(rest); // a non-JSON payload arrives as a string

  std::mutex mu;
  std::condition_variable cv;
  int answers = 0;
  CommandAnswer answer;
  CommandCall call;
  call.name = name;
  call.arguments = std::move(args);
  call.bytes_payload = bytes;
  auto app = std::make_shared<AppHandle>();
  app->emit = [](const std::string&, const std::string&) {};
  app->app_data_dir = [] { return Result<std::string>(std::string("/nonexistent")); };
  call.app = app;
  call.responder = Responder([&](CommandAnswer a) {
    std::lock_guard lock(mu);
    ++answers;
    answer = std::move(a);
    cv.notify_all();
  });

  const bool known = dispatch_command(std::move(call), doubles(fail));
  std::unique_lock lock(mu);
  if (!known) {
    fuzz::expect(answers == 0, "an unknown name is not answered by the dispatcher");
    return 0;
  }
  fuzz::expect(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers > 0; }),
               "a known command is answered");
  if (answer.ok) {
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    fuzz::expect(!parsed.is_discarded(), "a success answer is JSON");
  } else {
    fuzz::expect(!answer.body.empty(), "an error answer has a text");
  }
  // A late second answer would arrive within the task's lifetime; give it a moment.
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  lock.lock();
  fuzz::expect(answers == 1, "answered exactly once");
  return 0;
}
