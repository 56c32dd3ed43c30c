#pragma once
// The plain records that cross the command surface. JSON keys are snake_case and follow the
// declaration order (ordered_json keeps insertion order).
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qlm {

using Json = nlohmann::ordered_json;

struct PairedDeviceConfig {
  std::string ip;
  std::string id;
  std::string name;
  std::uint16_t port = 0;
  bool is_tv = false;
  std::string auth_token;
  std::string cert_fingerprint;
  bool operator==(const PairedDeviceConfig&) const = default;
};

struct DiscoveredDevice {
  std::string ip;
  std::string id;
  std::string name;
  std::uint16_t port = 0;
  bool is_tv = false;
  bool operator==(const DiscoveredDevice&) const = default;
};

struct LocalFileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0; // whole seconds since 1970-01-01 UTC, 0 before it
  bool operator==(const LocalFileEntry&) const = default;
};

struct RemoteFileEntry {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  bool is_dir = false;
};

// Each record's keys and values in their JSON order, given to `f(key, value)` one by one: the
// one place the order is written, for the JSON values and the directly written answers alike.
template <class F> void fields_of(const PairedDeviceConfig& d, F&& f) {
  f("ip", d.ip);
  f("id", d.id);
  f("name", d.name);
  f("port", d.port);
  f("is_tv", d.is_tv);
  f("auth_token", d.auth_token);
  f("cert_fingerprint", d.cert_fingerprint);
}

template <class F> void fields_of(const DiscoveredDevice& d, F&& f) {
  f("ip", d.ip);
  f("id", d.id);
  f("name", d.name);
  f("port", d.port);
  f("is_tv", d.is_tv);
}

template <class F> void fields_of(const LocalFileEntry& e, F&& f) {
  f("name", e.name);
  f("path", e.path);
  f("is_dir", e.is_dir);
  f("size", e.size);
  f("modified", e.modified);
}

template <class Record>
requires requires(const Record& r) {
  fields_of(r, [](const char*, const auto&) {});
}
Json to_json(const Record& record) {
  Json j = Json::object();
  fields_of(record, [&](const char* key, const auto& value) { j[key] = value; });
  return j;
}

} // namespace qlm
