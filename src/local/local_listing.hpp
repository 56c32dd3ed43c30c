#pragma once
// One local folder's entries as the listing answers them, held compactly: the names in one
// buffer and a few words per entry, each path made from the folder's text and the name only when
// asked for. A folder of a million entries is answered with a JSON text of some 150 MB, on the
// window's main thread; as whole records (two strings each) the entries would cost more than the
// answer again while it is written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/records.hpp"

namespace qlm {

class LocalListing {
public:
  LocalListing() = default;
  // The entries of `folder`, whose paths are `folder` joined with each name (no second "/"
  // when the folder text ends in one).
  explicit LocalListing(std::string_view folder);
  // Whole records kept as they are, in the order given (a test's or a stand-in's answer).
  LocalListing(const std::vector<LocalFileEntry>& entries);

  // Room for `count` entries whose names take `name_bytes` in all.
  void reserve(std::size_t count, std::size_t name_bytes);
  // `name` must be UTF-8 (the JSON answer carries it as it is).
  void add(std::string_view name, bool is_dir, std::uint64_t size, std::uint64_t modified);
  // The entries in the order of the indices given (a permutation of 0 .. size() - 1).
  void reorder(std::vector<std::uint32_t> order);

  std::size_t size() const { return items_.size(); }
  std::string_view name(std::size_t i) const;
  bool is_dir(std::size_t i) const;
  bool empty() const { return items_.empty(); }
  LocalFileEntry operator[](std::size_t i) const;
  std::vector<LocalFileEntry> entries() const;

  // Appends the JSON array of the entries: each one exactly as the record's own JSON form.
  void append_json(std::string& out) const;

private:
  struct Item {
    std::uint64_t size;
    std::uint64_t modified;
    std::uint64_t name_at; // in names_
    std::uint32_t name_len;
    bool is_dir;
  };
  std::string_view name_of(const Item& item) const {
    return std::string_view(names_).substr(item.name_at, item.name_len);
  }
  std::string path_of(std::size_t i) const;
  // Where the i-th entry in listing order is stored.
  std::size_t stored(std::size_t i) const { return order_.empty() ? i : order_[i]; }
  const Item& item(std::size_t i) const { return items_[stored(i)]; }

  std::string path_prefix_; // the folder and its separator
  std::string names_;
  std::vector<Item> items_;
  // Paths given whole (records); empty when every path is path_prefix_ + name.
  std::vector<std::string> paths_;
  // The listing order, as indices into items_ (and paths_); empty while it is the stored order.
  std::vector<std::uint32_t> order_;
};

} // namespace qlm
