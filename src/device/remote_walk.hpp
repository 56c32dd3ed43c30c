#pragma once
// The remote side of a folder download: the device's folder tree listed into one flat list, and
// the rules that map a listed entry onto a local path inside the target folder.
#include <string>
#include <string_view>
#include <vector>

#include "device/http_client.hpp"
#include "device/remote_listing.hpp"
#include "support/result.hpp"
#include "types/records.hpp"

namespace qlm {

// A folder download's remote path without the "/" that may end it: "/s/Photos/" still names the
// folder Photos, whose files must land in a folder of that name and never in the parent itself.
std::string_view without_trailing_slashes(std::string_view remote_path);

// Lists `folder` and, depth first, every folder below it, appending each entry (folders too)
// right before its contents. A folder that lists itself or one of its ancestors ends the walk
// with an error instead of listing without end.
Result<void> collect_remote_files(HttpClient& client, const std::string& address,
                                  const std::string& token, const std::string& folder,
                                  std::vector<RemoteFileEntry>& entries);

// Where an entry lands below the target folder: the rest of its path after `remote_path`
// (leading "/" removed) when its path begins with it, byte for byte, else its name.
std::string remote_relative_path(std::string_view remote_path, const RemoteFileEntry& entry);

// False for a relative path that could leave the folder it is joined to: a ".." component
// ("/" and "\" both separate), a leading separator, or a drive prefix such as "C:".
bool stays_inside(std::string_view relative_path);

// NUL, the other C0 controls or DEL anywhere in `text`.
bool has_control_character(std::string_view text);

// Whether a listed entry may be written at `relative` below the target folder. Besides a path
// that could leave the folder, an entry is refused when it names no entry of its own: the folder
// itself (its own path, so nothing relative, or a "." component), a file whose path ends in "/",
// or a name with a control character. The walk does not descend into a folder refused so.
bool lands_inside(const RemoteFileEntry& entry, std::string_view relative);

// The last "/"-separated segment of `remote_path` (empty when it ends in "/").
std::string remote_folder_name(std::string_view remote_path);

} // namespace qlm
