// Any local path the page may send: the check refuses it exactly when one of its components is
// ".." under either separator (after a drive prefix), so an accepted path can never step up on
// this file system, where "/" separates.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "check.hpp"
#include "local/path_check.hpp"

using namespace qlm;

namespace {

bool has_dotdot(std::string_view p) {
  if (p.size() >= 2 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':')
    p.remove_prefix(2);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = p.find_first_of("/\\", start);
    if (p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) ==
        "..")
      return true;
    if (end == std::string_view::npos)
      return false;
    start = end + 1;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const bool accepted = validate_path(path).ok();
  fuzz::expect(accepted == !has_dotdot(path), "refused exactly for a '..' component");
  if (accepted) {
    for (const auto& part : std::filesystem::path(std::string(path)))
      fuzz::expect(part != "..", "an accepted path never steps up here");
  }
  return 0;
}
