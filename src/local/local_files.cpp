// The local pane: drive roots and folder listings.
#include "local/local_files.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include <unicode/ucasemap.h>

#include "local/list_local_directory.hpp"
#include "local/path_check.hpp"
#include "local/system_roots.hpp"
#include "platform/file_system.hpp"
#include "support/text.hpp"

namespace qlm {

namespace {
std::string join_listing_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/')
    return folder + name;
  return folder + "/" + name;
}

bool lies_under(const std::string& path, const std::string& base) {
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          path[base.size()] == '/');
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}
} // namespace

namespace {
using CaseMap = std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>;

CaseMap open_case_map() {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the same mapping for every user, no Turkish or Lithuanian special cases.
  CaseMap map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status))
    map.reset();
  return map;
}

// `name` lower-cased through `map` (opened once for a whole listing); the name itself when the
// mapping fails.
std::string lower_case_with(UCaseMap* map, std::string_view name) {
  if (map == nullptr)
    return std::string(name);
  std::string out(name.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                           name.data(), static_cast<int32_t>(name.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status))
      return std::string(name);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(name);
}
} // namespace

std::string lower_case_name(std::string_view name) {
  return lower_case_with(open_case_map().get(), name);
}

bool compare_local_entries(const LocalFileEntry& a, const LocalFileEntry& b) {
  if (a.is_dir != b.is_dir)
    return a.is_dir;
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
  return lower_case_name(a.name) < lower_case_name(b.name);
}

void sort_local_entries(std::vector<LocalFileEntry>& entries) {
  // Keys once per entry and one case map for the whole listing; the sort moves small indices,
  // not entries, so a folder of 100,000 names costs one key each and no second copy.
  const CaseMap map = open_case_map();
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries)
    keys.push_back(lower_case_with(map.get(), e.name));
  std::vector<std::uint32_t> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (entries[a].is_dir != entries[b].is_dir)
      return entries[a].is_dir;
    return keys[a] < keys[b];
  });
  keys = {};
  std::vector<LocalFileEntry> sorted;
  sorted.reserve(entries.size());
  for (auto i : order)
    sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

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
    const std::string trimmed = without_trailing_slashes(home);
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

Result<std::vector<LocalFileEntry>> list_local_directory(const ListLocalDirectoryArgs& args) {
  const std::string& path_str = args.path_str;
  QLM_TRY(validate_path(path_str));
  QLM_TRY_ASSIGN(const auto kind, platform::path_kind(path_str));
  if (kind == platform::PathKind::unreadable)
    return err("Path does not exist");
  if (kind != platform::PathKind::directory)
    return err("Path is not a directory");
  // The pane shows what can be shown: an entry it cannot look at is left out.
  QLM_TRY_ASSIGN(auto listing, platform::list_directory(path_str, platform::ListingErrors::skip));
  std::vector<LocalFileEntry> entries;
  entries.reserve(listing.size());
  for (auto& d : listing) {
    LocalFileEntry e;
    e.name = platform::utf8_lossy(d.name);
    d.name = {}; // the folder's own copy of the name goes as soon as it is taken
    e.path = join_listing_path(path_str, e.name);
    e.is_dir = d.is_dir;
    e.size = d.size;
    e.modified = d.modified_s > 0 ? static_cast<std::uint64_t>(d.modified_s) : 0;
    entries.push_back(std::move(e));
  }
  listing = {};
  sort_local_entries(entries);
  return entries;
}

} // namespace qlm
