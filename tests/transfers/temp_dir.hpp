#pragma once
// A fresh folder per test, removed with everything in it afterwards.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qlm::testing {

class TempDir {
public:
  TempDir() {
    static std::atomic<int> seq{0};
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("qlm-transfers-" + std::to_string(rd()) + "-" + std::to_string(seq++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace qlm::testing
