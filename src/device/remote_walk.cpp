#include "device/remote_walk.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include "device/device_endpoints.hpp"
#include "device/remote_path_rules.hpp"
#include "local/path_trim.hpp"
#include "support/text.hpp"

namespace qlm {

namespace {

// `candidate` names `folder` itself or a folder above it, path-wise.
bool is_self_or_ancestor(const std::string& candidate, const std::string& folder) {
  if (candidate == folder)
    return true;
  if (candidate == "/")
    return !folder.empty() && folder.front() == '/';
  return folder.size() > candidate.size() && folder.compare(0, candidate.size(), candidate) == 0 &&
         folder[candidate.size()] == '/';
}

// The walk descends by recursion, one frame per folder level. A device that lists ever deeper
// folders (no cycle, just no end) would otherwise run the worker thread out of stack and take the
// whole program down. No real tree comes near this: Android and Linux both cap a path at 4096
// bytes, so even one-letter folders end before 2048 levels, and a local copy needs fewer still.
constexpr std::size_t kMaxFolderDepth = 512;

} // namespace

// Records in a deque (blocks that never move, so the list never grows by copying itself) and
// texts in chunks of an arena, both given back to a mark when a listing is read again.
struct RemoteTree::Storage {
  static constexpr std::uint32_t kNoListing = UINT32_MAX;
  struct Record {
    const char* text = nullptr; // the path, the name right after it
    std::uint32_t path_bytes = 0, name_bytes = 0;
    std::uint64_t size = 0;
    std::uint32_t below = kNoListing; // a walked folder's own listing
    bool is_dir = false;
  };
  struct Mark {
    std::size_t records = 0, chunks = 0, used = 0;
  };
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

  std::deque<Record> records;
  std::vector<std::pair<std::size_t, std::size_t>> listings; // [first, end) of records
  std::vector<std::unique_ptr<char[]>> chunks;
  std::size_t chunk_room = 0, used = 0; // of the last chunk

  Mark mark() const { return {records.size(), chunks.size(), used}; }
  void back_to(const Mark& m) {
    records.resize(m.records);
    if (chunks.size() > m.chunks) {
      chunks.resize(m.chunks);
      chunk_room = m.chunks == 0 ? 0 : kChunkBytes; // a larger one stood alone and is gone
    }
    used = m.used;
  }

  const char* keep(std::string_view path, std::string_view name) {
    const std::size_t bytes = path.size() + name.size();
    if (chunks.empty() || chunk_room - used < bytes) {
      // A text beyond a chunk gets a chunk of its own; the next one starts a fresh one anyway.
      chunk_room = std::max(kChunkBytes, bytes);
      chunks.push_back(std::make_unique_for_overwrite<char[]>(chunk_room));
      used = 0;
    }
    char* at = chunks.back().get() + used;
    std::memcpy(at, path.data(), path.size());
    std::memcpy(at + path.size(), name.data(), name.size());
    used += bytes;
    return at;
  }

  Result<void> visit(std::size_t listing,
                     const std::function<Result<void>(const Entry&)>& f) const {
    const auto [first, end] = listings[listing];
    for (std::size_t i = first; i < end; ++i) {
      const Record& r = records[i];
      QLM_TRY(f({{r.text, r.path_bytes}, {r.text + r.path_bytes, r.name_bytes}, r.size, r.is_dir}));
      if (r.below != kNoListing)
        QLM_TRY(visit(r.below, f));
    }
    return {};
  }
};

RemoteTree::RemoteTree() : storage_(std::make_unique<Storage>()) {}
RemoteTree::~RemoteTree() = default;
RemoteTree::RemoteTree(RemoteTree&&) noexcept = default;
RemoteTree& RemoteTree::operator=(RemoteTree&&) noexcept = default;

Result<void> RemoteTree::for_each(const std::function<Result<void>(const Entry&)>& visit) const {
  if (storage_->listings.empty())
    return {};
  return storage_->visit(0, visit);
}

std::size_t RemoteTree::kept() const {
  return storage_->records.size();
}

struct RemoteWalker {
  const std::string root; // the walk's first folder, without a trailing "/"
  HttpClient& client;
  const std::string& address;
  const std::string& token;
  RemoteTree& tree;
  std::vector<std::string> open_folders; // the folders on the current descent, normalised

  // Each item as it is read: tallied, checked, and kept when the download may write it. Read
  // again from the start, the listing's items are taken back, tally and all.
  struct Listing final : ListingSink {
    RemoteWalker& walker;
    const std::string& folder; // as requested
    const std::string& here;   // normalised
    RemoteTree::Storage::Mark start;
    std::uint64_t listed_bytes;
    std::size_t listed_files;
    SkippedEntries skipped;

    Listing(RemoteWalker& w, const std::string& f, const std::string& h)
        : walker(w), folder(f), here(h), start(w.tree.storage_->mark()),
          listed_bytes(w.tree.listed_bytes), listed_files(w.tree.listed_files),
          skipped(w.tree.skipped) {}

    std::optional<std::string> item(const ListedItem& i) override {
      RemoteTree& tree = walker.tree;
      tree.listed_bytes += i.size;
      if (!i.is_dir)
        ++tree.listed_files;
      if (i.is_dir) {
        const std::string below(without_trailing_slashes(i.path, RootSlash::kept));
        bool cycle = is_self_or_ancestor(below, here);
        for (const auto& open : walker.open_folders)
          cycle = cycle || below == open;
        if (cycle)
          return "Remote folder " + folder + " lists " + std::string(i.path) +
                 ", which is the folder itself or one of its parent folders";
      }
      // A folder the download will skip is not listed either: "x/." would name the same
      // folder again at every level, down to the depth limit.
      const std::string_view relative = remote_relative_path(walker.root, i.path, i.name);
      if (!lands_inside(i.is_dir, relative)) {
        tree.skipped.add(i.path, relative, i.is_dir);
        return std::nullopt;
      }
      RemoteTree::Storage& s = *tree.storage_;
      RemoteTree::Storage::Record r;
      r.text = s.keep(i.path, i.name);
      r.path_bytes = static_cast<std::uint32_t>(i.path.size());
      r.name_bytes = static_cast<std::uint32_t>(i.name.size());
      r.size = i.size;
      r.is_dir = i.is_dir;
      s.records.push_back(r);
      return std::nullopt;
    }
    void restart() override {
      walker.tree.storage_->back_to(start);
      walker.tree.listed_bytes = listed_bytes;
      walker.tree.listed_files = listed_files;
      walker.tree.skipped = skipped;
    }
  };

  // Walks `folder`; its listing's place among the tree's listings.
  Result<std::uint32_t> walk(const std::string& folder) {
    if (open_folders.size() >= kMaxFolderDepth)
      return err("Remote folder " + folder + " is nested more than " +
                 std::to_string(kMaxFolderDepth) + " folders deep");
    QLM_TRY_ASSIGN(auto answer, client.send(browse_request(address, token, folder)));
    if (!answer.head.success())
      return err("Failed to browse remote folder " + folder + ": status " +
                 status_display(answer.head.status));

    const std::string here(without_trailing_slashes(folder, RootSlash::kept));
    RemoteTree::Storage& s = *tree.storage_;
    Listing listing(*this, folder, here);
    // The answer's body (held within the client's size limit) is gone once it is read, before
    // the walk goes deeper.
    QLM_TRY_ASSIGN(const auto item_error, read_remote_listing(answer.take_text(), listing));
    const auto index = static_cast<std::uint32_t>(s.listings.size());
    const std::size_t first = listing.start.records, end = s.records.size();
    s.listings.emplace_back(first, end);

    open_folders.push_back(here);
    for (std::size_t i = first; i < end; ++i) {
      if (!s.records[i].is_dir)
        continue;
      const std::string path(s.records[i].text, s.records[i].path_bytes);
      QLM_TRY_ASSIGN(s.records[i].below, walk(path));
    }
    open_folders.pop_back();
    if (item_error)
      return err(*item_error);
    return index;
  }
};

Result<void> collect_remote_files(HttpClient& client, const std::string& address,
                                  const std::string& token, const std::string& folder,
                                  RemoteTree& tree) {
  RemoteWalker walker{std::string(without_trailing_slashes(folder, RootSlash::dropped)),
                      client,
                      address,
                      token,
                      tree,
                      {}};
  QLM_TRY(walker.walk(folder));
  return {};
}

void SkippedEntries::add(std::string_view path, std::string_view relative, bool is_dir) {
  if (names_.size() < kNamedEntries) {
    std::string_view name = relative.empty() ? path : relative;
    const std::string_view kept = utf8_prefix(name, kMaxNameBytes);
    std::string shown = shown_name(kept) + (kept.size() < name.size() ? "..." : "");
    // A quote inside stays apart from the quotes around the name.
    for (auto at = shown.find('"'); at != std::string::npos; at = shown.find('"', at))
      shown.replace(at, 1, "\\x22");
    names_.push_back(std::move(shown));
  }
  ++(is_dir ? folders_ : files_);
}

std::string SkippedEntries::text() const {
  std::string out;
  for (const auto& name : names_)
    out += (out.empty() ? "\"" : ", \"") + name + '"';
  if (count() > names_.size())
    out += " and " + std::to_string(count() - names_.size()) + " more";
  return out;
}

} // namespace qlm
