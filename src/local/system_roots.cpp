// The local pane's drive roots: "/", the home folder and the user's volumes.
#include "local/system_roots.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "local/path_trim.hpp"
#include "platform/file_system.hpp"

namespace qlm {

namespace {
bool lies_under(const std::string& path, const std::string& base) {
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          path[base.size()] == '/');
}
} // namespace

namespace {
// File systems that hold no user's files: kernel interfaces, memory, a snap's or a container's
// images, automount triggers (the volume behind one shows up as a mount of its own).
bool is_system_file_system(std::string_view type) {
  static constexpr std::string_view kSystemTypes[] = {
      "autofs",    "binfmt_misc", "bpf",        "cgroup",          "cgroup2",     "configfs",
      "debugfs",   "devpts",      "devtmpfs",   "efivarfs",        "fuse.portal", "fusectl",
      "hugetlbfs", "mqueue",      "nsfs",       "fuse.gvfsd-fuse", "overlay",     "proc",
      "pstore",    "ramfs",       "rpc_pipefs", "securityfs",      "selinuxfs",   "squashfs",
      "sysfs",     "tmpfs",       "tracefs",    "fuse.snapfuse"};
  return std::find(std::begin(kSystemTypes), std::end(kSystemTypes), type) !=
         std::end(kSystemTypes);
}

// `path` is `place` itself or a folder right inside it: where a user's volume is mounted, as
// against the mounts a system makes deep below /mnt for itself.
bool at_most_one_level_below(const std::string& path, const std::string& place) {
  return path == place ||
         (lies_under(path, place) && path.find('/', place.size() + 1) == std::string::npos);
}

bool lies_within(const std::string& path, const std::string& folder) {
  if (folder == "/")
    return !path.empty() && path.front() == '/';
  return lies_under(path, folder);
}

// What a path shows: a folder of one file system, whichever mount it is reached through.
struct FileSystemFolder {
  std::string device;
  std::string folder;
};

// Through the mount with the longest path that holds `path` (the later one of two at the same
// path, which hides the earlier).
std::optional<FileSystemFolder> folder_shown_at(const std::string& path,
                                                const std::vector<platform::MountPoint>& mounts) {
  const platform::MountPoint* holder = nullptr;
  for (const auto& m : mounts)
    if (lies_within(path, m.path) && (holder == nullptr || m.path.size() >= holder->path.size()))
      holder = &m;
  if (holder == nullptr || holder->device.empty())
    return std::nullopt;
  std::string rest = holder->path == "/" ? path : path.substr(holder->path.size());
  if (rest == "/")
    rest.clear();
  std::string folder = holder->root == "/" ? rest : holder->root + rest;
  return FileSystemFolder{holder->device, folder.empty() ? "/" : folder};
}

// Whether a candidate is offered when what it shows is already reachable from a root listed
// before it: "/" and the home folder always are; a volume is not (a bind mount of a listed
// folder, a second mount of a listed volume).
enum class WhenShownBefore { offered, left_out };
} // namespace

std::vector<std::string>
system_roots_from(const std::string& home, const std::string& user,
                  const std::vector<platform::MountPoint>& mounts,
                  const std::function<bool(const std::string&)>& readable) {
  struct Candidate {
    std::string path;
    std::optional<FileSystemFolder> shows;
    WhenShownBefore when_shown_before;
  };
  std::vector<Candidate> candidates{{"/", folder_shown_at("/", mounts), WhenShownBefore::offered}};
  if (!home.empty()) {
    const std::string trimmed(without_trailing_slashes(home, RootSlash::kept));
    candidates.push_back({trimmed, folder_shown_at(trimmed, mounts), WhenShownBefore::offered});
  }
  const bool user_has_places = !user.empty() && user.find('/') == std::string::npos;
  std::vector<std::vector<std::string>> place_groups{{"/media"}};
  if (user_has_places) {
    place_groups[0].push_back("/media/" + user); // udisks; /media/<name> for older mounters
    place_groups.push_back({"/run/media/" + user});
  }
  place_groups.push_back({"/mnt"});
  for (const auto& places : place_groups) {
    std::vector<const platform::MountPoint*> group;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
      const auto& m = mounts[i];
      const bool hidden =
          std::any_of(mounts.begin() + static_cast<std::ptrdiff_t>(i) + 1, mounts.end(),
                      [&](const auto& later) { return later.path == m.path; });
      const bool in_place = std::any_of(places.begin(), places.end(), [&](const auto& place) {
        return at_most_one_level_below(m.path, place);
      });
      if (!hidden && in_place && !is_system_file_system(m.fs_type))
        group.push_back(&m);
    }
    std::sort(group.begin(), group.end(),
              [](const auto* a, const auto* b) { return a->path < b->path; });
    for (const auto* m : group) {
      std::optional<FileSystemFolder> shows;
      if (!m->device.empty())
        shows = FileSystemFolder{m->device, m->root};
      candidates.push_back({m->path, std::move(shows), WhenShownBefore::left_out});
    }
  }

  std::vector<std::string> roots;
  std::vector<FileSystemFolder> shown;
  for (const auto& c : candidates) {
    if (std::find(roots.begin(), roots.end(), c.path) != roots.end())
      continue;
    const bool shown_before =
        c.shows && std::any_of(shown.begin(), shown.end(), [&](const FileSystemFolder& s) {
          return s.device == c.shows->device && lies_within(c.shows->folder, s.folder);
        });
    if (shown_before && c.when_shown_before == WhenShownBefore::left_out)
      continue;
    if (!readable(c.path))
      continue;
    roots.push_back(c.path);
    if (c.shows)
      shown.push_back(*c.shows);
  }
  if (roots.empty())
    roots.push_back("/");
  return roots;
}

std::vector<std::string> get_system_roots() {
  return system_roots_from(platform::home_dir(), platform::user_name(), platform::mount_points(),
                           [](const std::string& path) {
                             const auto kind = platform::path_kind(path);
                             return kind && *kind != platform::PathKind::unreadable;
                           });
}
} // namespace qlm
