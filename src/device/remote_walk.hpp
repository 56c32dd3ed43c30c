#pragma once
// The remote side of a folder download: the device's folder tree listed into one flat list,
// keeping the entries that remote_path_rules lets land inside the target folder.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/http_client.hpp"
#include "device/remote_listing.hpp"
#include "support/result.hpp"
#include "types/records.hpp"

namespace qlm {

// The entries that a folder download skips instead of writing: how many files and folders, and
// the first few named (each where it would have landed, or the device's path when that is the
// folder itself), for the error that reports them.
class SkippedEntries {
public:
  void add(std::string_view path, std::string_view relative, bool is_dir);
  std::size_t files() const { return files_; }
  std::size_t folders() const { return folders_; }
  std::size_t count() const { return files_ + folders_; }
  // The named entries, each quoted so that an empty one still shows, then " and N more".
  std::string text() const;

private:
  static constexpr std::size_t kNamedEntries = 5;
  static constexpr std::size_t kMaxNameBytes = 160;
  std::vector<std::string> names_;
  std::size_t files_ = 0, folders_ = 0;
};

// What a walk found: the entries the download may write, in depth-first pre-order (each
// folder's entry directly before its contents), and a tally of every entry listed. The names
// and paths share a few large buffers and each record is a fixed 32 bytes, so the tree takes
// little beside the listings' own text; skipped entries are counted and not kept.
class RemoteTree {
public:
  struct Entry {
    std::string_view path, name;
    std::uint64_t size = 0;
    bool is_dir = false;
  };

  RemoteTree();
  ~RemoteTree();
  RemoteTree(RemoteTree&&) noexcept;
  RemoteTree& operator=(RemoteTree&&) noexcept;

  // Each kept entry in order; the first error ends the visit with it.
  Result<void> for_each(const std::function<Result<void>(const Entry&)>& visit) const;
  std::size_t kept() const;

  // Over every listed entry, skipped ones included: the sizes the device stated, and the files.
  std::uint64_t listed_bytes = 0;
  std::size_t listed_files = 0;
  SkippedEntries skipped;

private:
  friend struct RemoteWalker;
  struct Storage;
  std::unique_ptr<Storage> storage_;
};

// Lists `folder` and, depth first, every folder below it: each listing's items are checked in
// order, and a folder among them is walked right away, before the next item is looked at; the
// first error, of this listing or of one below, ends the walk with its text. An entry that
// `lands_inside` refuses is counted in the tree's tally and not walked. A folder that lists
// itself or one of its ancestors ends the walk with an error instead of listing without end.
Result<void> collect_remote_files(HttpClient& client, const std::string& address,
                                  const std::string& token, const std::string& folder,
                                  RemoteTree& tree);

} // namespace qlm
