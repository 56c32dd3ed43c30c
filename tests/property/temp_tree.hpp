#pragma once
// A scratch folder for one case (removed with its links, never following them) and a look at
// everything left in it.
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "common/temp_dir.hpp"

namespace qlm::property {

// Every path below `root` (links listed, not followed), relative to it.
inline std::set<std::string> everything_below(const std::filesystem::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.insert(it->path().lexically_relative(root).string());
  return out;
}

} // namespace qlm::property
