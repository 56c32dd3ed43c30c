// The local pane: drive roots and folder listings.
#include "local/local_files.hpp"

#include <algorithm>
#include <memory>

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

std::string lower_case_name(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the same mapping for every user, no Turkish or Lithuanian special cases.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status))
    return std::string(name);
  std::string out(name.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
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

bool compare_local_entries(const LocalFileEntry& a, const LocalFileEntry& b) {
  if (a.is_dir != b.is_dir)
    return a.is_dir;
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
  return lower_case_name(a.name) < lower_case_name(b.name);
}

void sort_local_entries(std::vector<LocalFileEntry>& entries) {
  struct Keyed {
    std::string key;
    LocalFileEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) {
    std::string key = lower_case_name(e.name);
    keyed.push_back({std::move(key), std::move(e)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir)
      return a.entry.is_dir;
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = std::move(keyed[i].entry);
}

std::vector<std::string>
system_roots_from(const std::string& home, const std::string& user,
                  const std::vector<std::string>& mount_points,
                  const std::function<bool(const std::string&)>& readable) {
  std::vector<std::string> candidates{"/"};
  if (!home.empty())
    candidates.push_back(without_trailing_slashes(home));
  std::vector<std::string> bases{"/media"};
  if (!user.empty() && user.find('/') == std::string::npos)
    bases.push_back("/run/media/" + user);
  bases.push_back("/mnt");
  for (const auto& base : bases) {
    std::vector<std::string> group;
    for (const auto& m : mount_points)
      if (lies_under(m, base))
        group.push_back(m);
    std::sort(group.begin(), group.end());
    candidates.insert(candidates.end(), group.begin(), group.end());
  }
  std::vector<std::string> roots;
  for (const auto& c : candidates) {
    if (std::find(roots.begin(), roots.end(), c) != roots.end())
      continue;
    if (readable(c))
      roots.push_back(c);
  }
  if (roots.empty())
    roots.push_back("/");
  return roots;
}

std::vector<std::string> get_system_roots() {
  return system_roots_from(platform::home_dir(), platform::user_name(), platform::mount_points(),
                           [](const std::string& path) {
                             return platform::path_kind(path) != platform::PathKind::unreadable;
                           });
}

Result<std::vector<LocalFileEntry>> list_local_directory(const ListLocalDirectoryArgs& args) {
  const std::string& path_str = args.path_str;
  QLM_TRY(validate_path(path_str));
  const auto kind = platform::path_kind(path_str);
  if (kind == platform::PathKind::unreadable)
    return err("Path does not exist");
  if (kind != platform::PathKind::directory)
    return err("Path is not a directory");
  // The pane shows what can be shown: an entry it cannot look at is left out.
  QLM_TRY_ASSIGN(const auto listing,
                 platform::list_directory(path_str, platform::ListingErrors::skip));
  std::vector<LocalFileEntry> entries;
  entries.reserve(listing.size());
  for (const auto& d : listing) {
    LocalFileEntry e;
    e.name = platform::utf8_lossy(d.name);
    e.path = join_listing_path(path_str, e.name);
    e.is_dir = d.is_dir;
    e.size = d.size;
    e.modified = d.modified_s > 0 ? static_cast<std::uint64_t>(d.modified_s) : 0;
    entries.push_back(std::move(e));
  }
  sort_local_entries(entries);
  return entries;
}

} // namespace qlm
