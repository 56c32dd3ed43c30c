// The text of paired_devices.json as it may be found on disk (hand-edited, cut short, from another
// release): read or refused with a positioned message, never a crash; what reads back is writable
// and survives a write and a second read unchanged.
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "store/paired_records.hpp"
#include "support/json_write.hpp"

using namespace qlm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The store refuses a file that is not UTF-8 before the reader sees it.
  if (!fuzz::valid_utf8(text))
    return 0;
  auto read = read_paired_devices_text(text);
  if (!read) {
    fuzz::expect(!read.error().empty(), "a refusal says why");
    fuzz::expect(read.error().find(" at line ") != std::string::npos,
                 "a file's refusal gives its place");
    return 0;
  }
  Json list = Json::array();
  for (const auto& d : *read) {
    fuzz::expect_writable(to_json(d), "a read device is writable JSON");
    list.push_back(to_json(d));
  }
  auto again = read_paired_devices_text(to_compact_json(list));
  fuzz::expect(again.ok(), "what was read and written reads again");
  fuzz::expect(*again == *read, "a write and a second read change nothing");
  return 0;
}
