// The local pane's listing: one folder's entries, folders first, in the order of their
// lower-cased names.
#include "local/list_local_directory.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/ucasemap.h>

#include "local/path_check.hpp"
#include "platform/file_system.hpp"
#include "support/text.hpp"

namespace qlm {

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

namespace {
// Appends the lower-cased `name` to `keys`. An ASCII name (most of them) maps A-Z alone, which is
// what full lower-casing does to ASCII; ICU, one call, takes the others.
void append_lower_case(UCaseMap* map, std::string& keys, std::string_view name) {
  bool ascii = true;
  for (const char c : name)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || map == nullptr) {
    const std::size_t at = keys.size();
    keys.append(name);
    if (ascii)
      for (std::size_t i = at; i < keys.size(); ++i)
        if (keys[i] >= 'A' && keys[i] <= 'Z')
          keys[i] = static_cast<char>(keys[i] - 'A' + 'a');
    return;
  }
  keys.append(lower_case_with(map, name));
}

// The first eight bytes of `key` from `from` on, as one number that orders as the bytes do
// (zeros past the end: no name holds a NUL, so a shorter key still sorts first).
std::uint64_t head_of(std::string_view key, std::size_t from) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = from + i;
    head = (head << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
  }
  return head;
}
} // namespace

void sort_local_listing(LocalListing& listing) {
  const std::size_t n = listing.size();
  // Every key once, in one buffer; one case map for the whole listing.
  const CaseMap map = open_case_map();
  std::string keys;
  std::vector<std::uint64_t> key_at(n + 1);
  {
    std::size_t name_bytes = 0;
    for (std::size_t i = 0; i < n; ++i)
      name_bytes += listing.name(i).size();
    keys.reserve(name_bytes + name_bytes / 8);
  }
  for (std::size_t i = 0; i < n; ++i) {
    key_at[i] = keys.size();
    append_lower_case(map.get(), keys, listing.name(i));
  }
  key_at[n] = keys.size();
  const auto key = [&](std::uint32_t i) {
    return std::string_view(keys).substr(key_at[i], key_at[i + 1] - key_at[i]);
  };

  // Names in one folder often start alike (IMG_2024..., File_0...): the bytes all keys share are
  // skipped, so that the eight compared first are ones that differ.
  std::size_t shared = n > 0 ? key(0).size() : 0;
  for (std::uint32_t i = 1; i < n && shared > 0; ++i) {
    const std::string_view k = key(i);
    const std::string_view first = key(0);
    std::size_t j = 0;
    while (j < shared && j < k.size() && k[j] == first[j])
      ++j;
    shared = j;
  }

  // The sort moves small records, with the first bytes of each key in them, and looks at the
  // keys themselves only past those bytes. The index as the last rule keeps names equal but for
  // case in the folder's order: the sort is stable without paying for a stable sort.
  struct Record {
    std::uint64_t head;
    std::uint32_t index;
    bool is_file;
  };
  std::vector<Record> records(n);
  for (std::uint32_t i = 0; i < n; ++i)
    records[i] = Record{head_of(key(i), shared), i, !listing.is_dir(i)};
  std::sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
    if (a.is_file != b.is_file)
      return b.is_file; // folders first
    if (a.head != b.head)
      return a.head < b.head;
    // std::string_view compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
    const int c = key(a.index).substr(shared).compare(key(b.index).substr(shared));
    if (c != 0)
      return c < 0;
    return a.index < b.index;
  });
  keys = {};
  key_at = {};
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i)
    order[i] = records[i].index;
  records = {};
  listing.reorder(std::move(order));
}

Result<LocalListing> list_local_directory(const ListLocalDirectoryArgs& args) {
  const std::string& path_str = args.path_str;
  QLM_TRY(validate_path(path_str));
  QLM_TRY_ASSIGN(const auto kind, platform::path_kind(path_str));
  if (kind == platform::PathKind::unreadable)
    return err("Path does not exist");
  if (kind != platform::PathKind::directory)
    return err("Path is not a directory");
  // The pane shows what can be shown: an entry it cannot look at is left out.
  QLM_TRY_ASSIGN(auto listing, platform::list_directory(path_str, platform::ListingErrors::skip));
  LocalListing entries(path_str);
  {
    std::size_t name_bytes = 0;
    for (const auto& d : listing)
      name_bytes += d.name.size();
    entries.reserve(listing.size(), name_bytes);
  }
  for (const auto& d : listing) {
    const std::uint64_t modified = d.modified_s > 0 ? static_cast<std::uint64_t>(d.modified_s) : 0;
    if (is_valid_utf8(d.name))
      entries.add(d.name, d.is_dir, d.size, modified);
    else
      entries.add(utf8_lossy(d.name), d.is_dir, d.size, modified);
  }
  listing = {};
  sort_local_listing(entries);
  return entries;
}
} // namespace qlm
