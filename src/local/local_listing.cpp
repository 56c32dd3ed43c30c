#include "local/local_listing.hpp"

#include <charconv>
#include <utility>

#include "support/json_write.hpp"

namespace qlm {

LocalListing::LocalListing(std::string_view folder) : path_prefix_(folder) {
  if (path_prefix_.empty() || path_prefix_.back() != '/')
    path_prefix_ += '/';
}

LocalListing::LocalListing(const std::vector<LocalFileEntry>& entries) {
  std::size_t name_bytes = 0;
  for (const auto& e : entries)
    name_bytes += e.name.size();
  reserve(entries.size(), name_bytes);
  paths_.reserve(entries.size());
  for (const auto& e : entries) {
    add(e.name, e.is_dir, e.size, e.modified);
    paths_.push_back(e.path);
  }
}

void LocalListing::reserve(std::size_t count, std::size_t name_bytes) {
  items_.reserve(count);
  names_.reserve(name_bytes);
}

void LocalListing::add(std::string_view name, bool is_dir, std::uint64_t size,
                       std::uint64_t modified) {
  items_.push_back(
      Item{size, modified, names_.size(), static_cast<std::uint32_t>(name.size()), is_dir});
  names_.append(name);
}

std::string_view LocalListing::name(std::size_t i) const {
  return name_of(item(i));
}

bool LocalListing::is_dir(std::size_t i) const {
  return item(i).is_dir;
}

void LocalListing::reorder(std::vector<std::uint32_t> order) {
  // Kept as the order of the entries, not applied to them: a copy of every entry would be as
  // much fresh memory again as the entries themselves.
  if (!order_.empty())
    for (auto& i : order)
      i = order_[i];
  order_ = std::move(order);
}

std::string LocalListing::path_of(std::size_t i) const {
  if (!paths_.empty())
    return paths_[stored(i)];
  std::string path = path_prefix_;
  path += name_of(item(i));
  return path;
}

LocalFileEntry LocalListing::operator[](std::size_t i) const {
  const Item& e = item(i);
  return LocalFileEntry{std::string(name_of(e)), path_of(i), e.is_dir, e.size, e.modified};
}

std::vector<LocalFileEntry> LocalListing::entries() const {
  std::vector<LocalFileEntry> all;
  all.reserve(size());
  for (std::size_t i = 0; i < size(); ++i)
    all.push_back((*this)[i]);
  return all;
}

namespace {
std::size_t decimal_digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

void append_decimal(std::string& out, std::uint64_t v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}
} // namespace

void LocalListing::append_json(std::string& out) const {
  // The escaped folder once: a path is the folder's text and the name, and since the folder's
  // text ends in "/" (a character that stands for itself and ends any broken sequence before
  // it), escaping the two apart gives the bytes that escaping the joined path gives.
  std::string prefix_json;
  append_json_string(prefix_json, path_prefix_);
  const std::string_view prefix_inner =
      std::string_view(prefix_json).substr(1, prefix_json.size() - 2);
  const bool joined = paths_.empty() && !path_prefix_.empty() && path_prefix_.back() == '/';

  // The room the whole array takes when no name needs escaping, made once: a text of 150 MB
  // grown step by step would be copied again and again, and twice its size held at each step.
  constexpr std::string_view kFixed =
      R"({"name":"","path":"","is_dir":false,"size":,"modified":},)";
  std::size_t room = 2;
  for (std::size_t i = 0; i < items_.size(); ++i) { // in any order: a sum
    const Item& e = items_[i];
    room += kFixed.size() + 2 * e.name_len + decimal_digits(e.size) + decimal_digits(e.modified) +
            (joined ? prefix_inner.size() : paths_[i].size());
  }
  out.reserve(out.size() + room);

  out += '[';
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& e = item(i);
    if (i > 0)
      out += ',';
    out += R"({"name":)";
    const std::size_t name_at = out.size();
    append_json_string(out, name_of(e));
    const std::size_t name_len = out.size() - name_at;
    out += R"(,"path":)";
    if (joined) {
      // The escaped name is copied from where it was just written; room first, so that the
      // copy's source stays where it is.
      if (out.capacity() - out.size() < prefix_inner.size() + name_len)
        out.reserve(2 * (out.size() + prefix_inner.size() + name_len));
      out += '"';
      out += prefix_inner;
      out.append(out.data() + name_at + 1, name_len - 1); // the name and its closing quote
    } else {
      append_json_string(out, paths_[stored(i)]);
    }
    out += e.is_dir ? R"(,"is_dir":true,"size":)" : R"(,"is_dir":false,"size":)";
    append_decimal(out, e.size);
    out += R"(,"modified":)";
    append_decimal(out, e.modified);
    out += '}';
  }
  out += ']';
}

} // namespace qlm
