#pragma once
// What a folder holds, each entry with its mode and a file's content, to tell that a call left
// it exactly as it was. Links are listed with their own mode, never followed.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace qlm::testing {

inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string seen = std::to_string(st.st_mode);
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      seen += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[std::filesystem::relative(e.path(), root).string()] = seen;
  }
  return out;
}

} // namespace qlm::testing
