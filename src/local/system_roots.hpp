#pragma once
// The command that names the places the local pane can start from, and the Linux form of those
// places over a given mount table.
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace qlm {

// "/", the home folder, then the mounted volumes whose metadata can be read.
std::vector<std::string> get_system_roots();

// "/", the home folder, then the user's volumes, as a file manager's side bar offers them: the
// mounts at or one level below /media, /media/<user>, /run/media/<user> and /mnt (each group in
// path order). Left out: file systems that hold no user's files (proc, sysfs, tmpfs, overlay,
// squashfs, autofs, ...), mounts deeper down, and a mount that shows what a root listed before
// it already shows (a bind mount of a listed folder, a volume mounted twice). Each only when
// `readable` says its metadata can be read; "/" alone when none is.
std::vector<std::string> system_roots_from(const std::string& home, const std::string& user,
                                           const std::vector<platform::MountPoint>& mounts,
                                           const std::function<bool(const std::string&)>& readable);

} // namespace qlm
