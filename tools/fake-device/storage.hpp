#pragma once
// Maps the device's paths (/storage/emulated/0/...) onto folders of this machine, and refuses
// every path that would leave them.
#include "options.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fake_device {

struct Resolved {
  std::string device_path;     // normalised: single slashes, no "." and no trailing slash
  std::filesystem::path local; // where it lives on this machine
  bool is_volume_root = false;
};

struct PathRefusal {
  int status;
  std::string message;
};

class Storage {
public:
  explicit Storage(std::vector<Volume> volumes);
  const std::vector<Volume>& volumes() const { return volumes_; }

  // Either the resolved path or the refusal to answer.
  std::optional<Resolved> resolve(const std::string& device_path, PathRefusal& refusal) const;

private:
  std::vector<Volume> volumes_;
  std::vector<std::filesystem::path> canonical_dirs_;
};

// A single name that may be created inside a folder: not empty, no "/", not "." or "..", no NUL.
bool is_plain_name(const std::string& name);

} // namespace fake_device
