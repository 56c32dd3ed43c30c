#pragma once
// Misbehaviours the client's edge cases need, switched on per endpoint from the command line
// or through the control endpoint. Everything here is off by default.
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fake_device {

// How the answer writes its header names; the library's own form is "Content-Type".
enum class HeaderCase { as_is, lower, upper };

struct EndpointFault {
  std::optional<int> status;       // answer this status, do nothing else
  std::optional<std::string> body; // answer this body text instead of the real one
  std::optional<std::string> content_type;
  long delay_ms = 0;                    // wait before the answer head
  long bytes_per_second = 0;            // slow body
  bool chunked = false;                 // no Content-Length, chunked transfer coding
  std::optional<long long> drop_after;  // close the connection after this many body bytes
  std::optional<long long> stall_after; // after this many body bytes, send nothing more
  std::optional<std::string> charset;   // "ISO-8859-1": body re-encoded, charset in Content-Type
  HeaderCase header_case = HeaderCase::as_is;
  std::optional<int> times; // applies to the next N requests only
};

struct ListingFaults {
  long long size_delta = 0;              // added to every listed file size
  std::vector<std::string> loop_folders; // these folders list themselves as a sub-folder
  std::vector<std::string> omit_names;   // items of these names come without `name`
};

class Faults {
public:
  // "ENDPOINT:key=value,key=value"; "*" as ENDPOINT matches every /api/ endpoint.
  // Throws std::invalid_argument.
  void add_spec(const std::string& spec);
  // Replaces everything:
  // {"endpoints":{"/api/x":{...}},"sizeDelta":0,"loopFolders":[],"omitNames":[]}
  void replace(const nlohmann::json& j);
  nlohmann::json to_json() const;

  ListingFaults& listing() { return listing_; } // set at start-up only
  ListingFaults listing_copy() const;

  // The fault for one request of this endpoint; counts it when the fault is limited.
  std::optional<EndpointFault> take(const std::string& endpoint);

private:
  mutable std::mutex mu_;
  std::map<std::string, EndpointFault> endpoints_;
  ListingFaults listing_;
};

// "lower" or "upper"; throws std::invalid_argument on anything else.
HeaderCase header_case_from(const std::string& text);

EndpointFault fault_from_json(const nlohmann::json& j);
nlohmann::json fault_to_json(const EndpointFault& f);

} // namespace fake_device
