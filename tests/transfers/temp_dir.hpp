#pragma once
// The shared temporary folder, and whole files in and out of it (parents made as needed).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/temp_dir.hpp"

namespace qlm::testing {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace qlm::testing
