#pragma once
// The "/" characters that may end a path, trimmed, with the root said aloud: a local "/" is the
// root folder and must stay one, while a device folder given as "/" alone names no folder of its
// own (a folder download has no name to give its copy) and trims to nothing.
#include <cstddef>
#include <string_view>

namespace qlm {

enum class RootSlash { kept, dropped };

// `path` without the "/" that end it. A path of "/" alone, or of several, becomes "/" when the
// root is kept and "" when it is dropped; "/a//" is "/a" either way.
constexpr std::string_view without_trailing_slashes(std::string_view path, RootSlash root) {
  const std::size_t shortest = root == RootSlash::kept ? 1 : 0;
  while (path.size() > shortest && path.back() == '/')
    path.remove_suffix(1);
  return path;
}

} // namespace qlm
