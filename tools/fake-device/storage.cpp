/*
 * Resolves a device path by normalising it, matching it against each volume's device path in
 * order, and joining the rest onto that volume's folder, made canonical once at construction. Each
 * way out of the folder ends in a refusal with a status and message.
 */
#include "storage.hpp"

#include <system_error>

namespace fake_device {
namespace fs = std::filesystem;

Storage::Storage(std::vector<Volume> volumes) : volumes_(std::move(volumes)) {
  // fs::canonical throws when a volume's folder does not exist, so construction fails rather than
  // later lookups.
  for (const auto& v : volumes_)
    canonical_dirs_.push_back(fs::canonical(v.dir));
}

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

static bool is_within(const fs::path& p, const fs::path& root) {
  // Compares path elements, not characters, so /a/bc is not within /a/b.
  auto r = root.begin(), x = p.begin();
  for (; r != root.end(); ++r, ++x)
    if (x == p.end() || *x != *r)
      return false;
  return true;
}

std::optional<Resolved> Storage::resolve(const std::string& device_path,
                                         PathRefusal& refusal) const {
  if (device_path.empty() || device_path[0] != '/') {
    refusal = {400, "Path must be absolute"};
    return std::nullopt;
  }
  if (device_path.find('\0') != std::string::npos) {
    refusal = {400, "Invalid path"};
    return std::nullopt;
  }
  std::vector<std::string> parts;
  size_t pos = 1;
  // Splits on every slash, dropping empty and "." parts: "//a/./b/" gives a and b, so norm becomes
  // "/a/b".
  while (pos <= device_path.size()) {
    size_t slash = device_path.find('/', pos);
    std::string part =
        device_path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? device_path.size() + 1 : slash + 1;
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      refusal = {403, "Access denied: path leaves the storage"};
      return std::nullopt;
    }
    parts.push_back(part);
  }
  std::string norm;
  for (const auto& p : parts) {
    norm.push_back('/');
    norm.append(p);
  }
  if (norm.empty())
    norm.push_back('/');

  for (size_t i = 0; i < volumes_.size(); ++i) {
    const std::string& root = volumes_[i].device_path;
    bool exact = norm == root;
    // The added slash keeps a root of /s from matching /sd/x.
    if (!exact && norm.rfind(root + "/", 0) != 0)
      continue;
    fs::path local = canonical_dirs_[i];
    if (!exact)
      local /= norm.substr(root.size() + 1);
    // A link inside the folder must not lead out of it either.
    std::error_code ec;
    // weakly_canonical follows links in the parts that exist, so one pointing elsewhere lands
    // outside the folder.
    fs::path real = fs::weakly_canonical(local, ec);
    if (ec || !is_within(real, canonical_dirs_[i])) {
      refusal = {403, "Access denied: path leaves the storage"};
      return std::nullopt;
    }
    return Resolved{norm, local, exact};
  }
  refusal = {403, "Access denied: not on a storage volume"};
  return std::nullopt;
}

} // namespace fake_device
