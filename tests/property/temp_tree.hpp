#pragma once
// A scratch folder for one case, removed with everything in it (links are removed, never
// followed).
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

namespace qlm::property {

class TempTree {
public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qlm-property-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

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
