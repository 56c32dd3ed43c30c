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

inline Json to_json(const PairedDeviceConfig& d) {
  Json j = Json::object();
  j["ip"] = d.ip;
  j["id"] = d.id;
  j["name"] = d.name;
  j["port"] = d.port;
  j["is_tv"] = d.is_tv;
  j["auth_token"] = d.auth_token;
  j["cert_fingerprint"] = d.cert_fingerprint;
  return j;
}

inline Json to_json(const DiscoveredDevice& d) {
  Json j = Json::object();
  j["ip"] = d.ip;
  j["id"] = d.id;
  j["name"] = d.name;
  j["port"] = d.port;
  j["is_tv"] = d.is_tv;
  return j;
}

inline Json to_json(const LocalFileEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["is_dir"] = e.is_dir;
  j["size"] = e.size;
  j["modified"] = e.modified;
  return j;
}

} // namespace qlm
