#include "local/path_check.hpp"

namespace qlm {

namespace {
constexpr const char* kTraversalError = "Path traversal detected: path must not contain '..'";

bool is_separator(char c) {
  return c == '\\' || c == '/';
}
bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

// The Windows component rules: both separators split, repeated separators split nothing, and a
// drive, UNC share or verbatim prefix forms one leading component. Splitting every piece at both
// separators gives the same verdict for every component after the prefix; inside a prefix it
// also refuses a server, share or verbatim name that is exactly "..", which no real share has and
// which the POSIX file system would read as a step up.
Result<void> validate_path(std::string_view path) {
  std::size_t start = 0;
  // "C:.." is the drive C: followed by the component "..".
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':')
    start = 2;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    if (path.substr(start, end - start) == "..")
      return err(kTraversalError);
    if (end == path.size())
      break;
    start = end + 1;
  }
  return {};
}

} // namespace qlm
