// The device's answer to /api/browse as the folder download reads it, and where each listed
// entry would land: a relative path that the download accepts never leaves the target folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "device/remote_listing.hpp"
#include "device/remote_path_rules.hpp"

using namespace qlm;

namespace {

// The Linux view of the join: lexically, does target/relative stay below target?
bool lexically_inside(const std::string& relative) {
  const std::filesystem::path target = "/target/folder";
  auto joined = (target / relative).lexically_normal();
  auto rel = joined.lexically_relative(target);
  return !rel.empty() && *rel.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string remote_path = in.ConsumeRandomLengthString(40);
  const std::string body = in.ConsumeRemainingBytesAsString();

  (void)remote_folder_name(remote_path);
  auto listed = parse_remote_listing(body);
  // The quick reader hands anything it is unsure of to the full one: the outcome is the same.
  const auto full = parse_remote_listing(body, ListingScan::full);
  fuzz::expect(listed.ok() == full.ok(), "both readers accept the same texts");
  fuzz::expect(listed.ok() || listed.error() == full.error(), "both readers say the same");
  if (!listed) {
    fuzz::expect(!listed.error().empty(), "a refusal says why");
    return 0;
  }
  for (const auto& entry : *listed) {
    const std::string rel = remote_relative_path(remote_path, entry);
    if (!stays_inside(rel))
      continue;
    // An empty relative path names the target itself, which is where the folder goes.
    if (rel.empty())
      continue;
    fuzz::expect(lexically_inside(rel), "an accepted entry lands inside the target");
  }
  return 0;
}
