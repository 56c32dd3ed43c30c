#pragma once
// Folder listings as a device sends them (an "/api/browse" answer), made as large as a test
// needs, and the few qlm-cmd arguments the hostile tests and the benchmark share.
#include <algorithm>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace qlm::hostile {

// Whether a folder download may write the listed files. `leave_the_folder` gives every entry a
// ".." step in its name and its path: the download skips and counts them all, so a listing of a
// few hundred thousand files is read, parsed and walked without a single file request.
enum class EntryNames { inside, leave_the_folder };

struct Listing {
  std::string body;
  std::size_t entries = 0;
};

// The files of a phone's camera folder, at least `min_bytes` of listing in all.
inline Listing camera_listing(std::size_t min_bytes, EntryNames names,
                              std::size_t min_entries = 0) {
  Listing out;
  out.body.reserve(min_bytes + 256);
  out.body = "{\"items\":[";
  const std::string up = names == EntryNames::leave_the_folder ? "../" : "";
  while (out.body.size() < min_bytes || out.entries < min_entries) {
    const std::string n = std::to_string(out.entries);
    const std::string file = "IMG_20240517_" + std::string(9 - n.size(), '0') + n + ".jpg";
    if (out.entries > 0)
      out.body += ',';
    out.body += "{\"name\":\"" + up + file + "\",\"path\":\"/storage/emulated/0/DCIM/Camera/" + up +
                file +
                "\",\"isDirectory\":false,\"size\":" + std::to_string(1'000'000 + out.entries) +
                ",\"lastModified\":1715900000000}";
    ++out.entries;
  }
  out.body += "]}";
  return out;
}

// The shortest entries a device would send (a name, a path, a size): the most records, and so
// the most memory, per byte of listing. Every entry leaves the folder, as above.
inline Listing short_listing(std::size_t min_bytes) {
  Listing out;
  out.body.reserve(min_bytes + 64);
  out.body = "{\"items\":[";
  while (out.body.size() < min_bytes) {
    const std::string n = std::to_string(out.entries);
    if (out.entries > 0)
      out.body += ',';
    out.body += "{\"name\":\"../" + n + "\",\"path\":\"/s/../" + n + "\",\"size\":1}";
    ++out.entries;
  }
  out.body += "]}";
  return out;
}

// Entries with nothing in them, {"name":"","path":""}: the most entries per byte a listing can
// hold. None names a file the download may write, so each is skipped and counted.
inline Listing minimal_listing(std::size_t min_bytes, std::size_t min_entries = 0) {
  Listing out;
  constexpr std::string_view kEntry = R"({"name":"","path":""})";
  out.body.reserve(std::max(min_bytes, min_entries * (kEntry.size() + 1)) + 64);
  out.body = "{\"items\":[";
  while (out.body.size() < min_bytes || out.entries < min_entries) {
    if (out.entries > 0)
      out.body += ',';
    out.body += kEntry;
    ++out.entries;
  }
  out.body += "]}";
  return out;
}

} // namespace qlm::hostile
