#pragma once
// What the store's suites share besides the temporary folder: whole-file text in and out.
#include <fstream>
#include <sstream>
#include <string>

#include "common/temp_dir.hpp"

namespace qlm::testing {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

} // namespace qlm::testing
