// The `devices` argument of save_paired_devices as the page may send it: any JSON value. Read or
// refused with a message (no position); what reads is writable and reads again unchanged.
#include <cstdint>

#include "check.hpp"
#include "store/paired_records.hpp"

using namespace qlm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded())
    return 0;
  auto read = read_paired_devices_value(value);
  if (!read) {
    fuzz::expect(!read.error().empty(), "a refusal says why");
    return 0;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : *read) {
    fuzz::expect_writable(to_json(d), "a read device is writable JSON");
    list.push_back(nlohmann::json::parse(to_json(d).dump()));
  }
  auto again = read_paired_devices_value(list);
  fuzz::expect(again.ok() && *again == *read, "a write and a second read change nothing");
  return 0;
}
