#pragma once
// The local pane's listing order and the Linux form of the drive roots, exposed for tests.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "local/local_listing.hpp"
#include "platform/file_system.hpp"
#include "types/records.hpp"

namespace qlm {

// Folders first, then by the UTF-8 bytes of the fully lower-cased names (final sigma included).
bool compare_local_entries(const LocalFileEntry& a, const LocalFileEntry& b);

// Full Unicode lower-casing of a UTF-8 name, the key of the listing order.
std::string lower_case_name(std::string_view name);

// Sorts stably by compare_local_entries: names equal but for case keep the folder's order.
void sort_local_listing(LocalListing& listing);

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
