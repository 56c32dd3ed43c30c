#pragma once
// The shared temporary folder, whole files in and out of it (parents made as needed), and
// files' contents made up.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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

// The same bytes for the same seed, so that a failure can be run again as it was.
inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen());
  return s;
}

} // namespace qlm::testing
