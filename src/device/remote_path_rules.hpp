#pragma once
// Where an entry that a device lists may land below the local folder a download writes into, and
// how a device's text shows in an error. A device names its entries as it likes; these rules
// keep every write inside the target folder and every message on one line.
#include <string>
#include <string_view>

#include "local/path_trim.hpp"
#include "support/result.hpp"
#include "types/records.hpp"

namespace qlm {

// A text from the device as an error text shows it: each control character as \xNN (C1 ones by
// their code point), so that the text stays one line and says what it holds.
std::string shown_name(std::string_view name);

// NUL, the other C0 controls, DEL or a C1 control (U+0080-U+009F) anywhere in `text`.
bool has_control_character(std::string_view text);

// False for a relative path that could leave the folder it is joined to: a ".." component
// ("/" and "\" both separate), a leading separator, or a drive prefix such as "C:".
bool stays_inside(std::string_view relative_path);

// The last "/"-separated segment of `remote_path` (empty when it ends in "/").
std::string remote_folder_name(std::string_view remote_path);

// The local folder that a download of `remote_path` makes below `local_parent`: the remote
// folder's own name, taken without the "/" that may end the path ("/s/Photos/" still names
// Photos, whose files must land in a folder of that name and never in the parent itself). A path
// with no such name, or one that would leave the parent or holds a control character, is refused
// with the download's error text.
Result<std::string> download_folder_name(std::string_view remote_path,
                                         std::string_view local_parent);

// Where an entry lands below the target folder: the rest of its path after `remote_path`
// (leading "/" removed) when its path begins with it, byte for byte, else its name.
std::string remote_relative_path(std::string_view remote_path, const RemoteFileEntry& entry);
std::string_view remote_relative_path(std::string_view remote_path, std::string_view path,
                                      std::string_view name);

// Whether a listed entry may be written at `relative` below the target folder. Besides a path
// that could leave the folder, an entry is refused when it names no entry of its own: the folder
// itself (its own path, so nothing relative, or a "." component), a file whose path ends in "/",
// or a name with a control character. The walk does not descend into a folder refused so.
bool lands_inside(const RemoteFileEntry& entry, std::string_view relative);
bool lands_inside(bool is_dir, std::string_view relative);

} // namespace qlm
