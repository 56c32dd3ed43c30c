/*
 * Parses, stores and hands out per-endpoint faults. add_spec reads the command-line form,
 * fault_from_json and fault_to_json convert the control endpoint's JSON, and take picks the fault
 * for one request, counting down the limited ones. A single mutex guards the endpoint map and the
 * listing faults, so the control endpoint can swap them while requests read them.
 */
#include "faults.hpp"

#include <stdexcept>

namespace fake_device {
namespace {

// Accepts only a whole-string, non-negative integer: "12" gives 12, while "12ms", "-1" and "" all
// fail. Every failure, including stoll's out_of_range, is rethrown with the fault key named.
long long to_number(const std::string& key, const std::string& v) {
  try {
    size_t used = 0;
    long long n = std::stoll(v, &used);
    if (used != v.size() || n < 0)
      throw std::invalid_argument(v);
    return n;
  } catch (const std::exception&) {
    throw std::invalid_argument("fault " + key + " needs a non-negative number, got '" + v + "'");
  }
}

} // namespace

HeaderCase header_case_from(const std::string& text) {
  if (text == "lower")
    return HeaderCase::lower;
  if (text == "upper")
    return HeaderCase::upper;
  throw std::invalid_argument("fault header-case takes lower or upper, got '" + text + "'");
}

// Items are split on commas and applied left to right, so a repeated key keeps its last value. A
// new spec for an endpoint that already has one replaces the old fault whole rather than merging
// with it.
void Faults::add_spec(const std::string& spec) {
  size_t colon = spec.find(':');
  // A colon at position 0 would leave an empty endpoint name, so it is refused like a missing
  // colon.
  if (colon == std::string::npos || colon == 0)
    throw std::invalid_argument("fault spec must read ENDPOINT:key=value,...: " + spec);
  std::string endpoint = spec.substr(0, colon);
  std::string rest = spec.substr(colon + 1);
  EndpointFault f;
  size_t pos = 0;
  while (pos < rest.size()) {
    // body= takes the rest of the fault text, commas included.
    if (rest.compare(pos, 5, "body=") == 0) {
      f.body = rest.substr(pos + 5);
      break;
    }
    size_t comma = rest.find(',', pos);
    std::string item =
        rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? rest.size() : comma + 1;
    // Empty items, from doubled or trailing commas, are skipped.
    if (item.empty())
      continue;
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    // A key without "=" gets an empty value. Flag keys such as "chunked" need nothing more, while
    // number keys then fail in to_number.
    std::string val = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (key == "status")
      f.status = static_cast<int>(to_number(key, val));
    else if (key == "delay-ms")
      f.delay_ms = static_cast<long>(to_number(key, val));
    else if (key == "bytes-per-second")
      f.bytes_per_second = static_cast<long>(to_number(key, val));
    else if (key == "chunked")
      f.chunked = true;
    else if (key == "drop-after")
      f.drop_after = to_number(key, val);
    else if (key == "stall-after")
      f.stall_after = to_number(key, val);
    else if (key == "charset")
      f.charset = val.empty() ? "ISO-8859-1" : val;
    else if (key == "content-type")
      f.content_type = val;
    else if (key == "header-case")
      f.header_case = header_case_from(val);
    else if (key == "times")
      f.times = static_cast<int>(to_number(key, val));
    else
      throw std::invalid_argument("unknown fault key '" + key + "' in " + spec);
  }
  // Parsing runs unlocked, and the lock covers only the map update, so a spec that throws changes
  // nothing.
  std::lock_guard lock(mu_);
  endpoints_[endpoint] = f;
}

// Every key is optional and camel-cased, and a missing key leaves that field at its off default. A
// value of the wrong JSON type throws from get, and a bad headerCase throws invalid_argument.
EndpointFault fault_from_json(const nlohmann::json& j) {
  EndpointFault f;
  if (j.contains("status"))
    f.status = j.at("status").get<int>();
  if (j.contains("body"))
    f.body = j.at("body").get<std::string>();
  if (j.contains("contentType"))
    f.content_type = j.at("contentType").get<std::string>();
  f.delay_ms = j.value("delayMs", 0L);
  f.bytes_per_second = j.value("bytesPerSecond", 0L);
  f.chunked = j.value("chunked", false);
  if (j.contains("dropAfter"))
    f.drop_after = j.at("dropAfter").get<long long>();
  if (j.contains("stallAfter"))
    f.stall_after = j.at("stallAfter").get<long long>();
  if (j.contains("charset"))
    f.charset = j.at("charset").get<std::string>();
  if (j.contains("headerCase"))
    f.header_case = header_case_from(j.at("headerCase").get<std::string>());
  if (j.contains("times"))
    f.times = j.at("times").get<int>();
  return f;
}

// Writes only the fields that are set or non-zero, so an all-default fault becomes {}.
// fault_from_json reads this output back to an equal fault.
nlohmann::json fault_to_json(const EndpointFault& f) {
  nlohmann::json j = nlohmann::json::object();
  if (f.status)
    j["status"] = *f.status;
  if (f.body)
    j["body"] = *f.body;
  if (f.content_type)
    j["contentType"] = *f.content_type;
  if (f.delay_ms)
    j["delayMs"] = f.delay_ms;
  if (f.bytes_per_second)
    j["bytesPerSecond"] = f.bytes_per_second;
  if (f.chunked)
    j["chunked"] = true;
  if (f.drop_after)
    j["dropAfter"] = *f.drop_after;
  if (f.stall_after)
    j["stallAfter"] = *f.stall_after;
  if (f.charset)
    j["charset"] = *f.charset;
  if (f.header_case != HeaderCase::as_is)
    j["headerCase"] = f.header_case == HeaderCase::lower ? "lower" : "upper";
  if (f.times)
    j["times"] = *f.times;
  return j;
}

// Everything is parsed into locals first, so a throw leaves the current faults as they were. Only
// a complete result is moved in under the lock.
void Faults::replace(const nlohmann::json& j) {
  std::map<std::string, EndpointFault> endpoints;
  if (j.contains("endpoints"))
    for (const auto& [k, v] : j.at("endpoints").items())
      endpoints[k] = fault_from_json(v);
  ListingFaults l;
  l.size_delta = j.value("sizeDelta", 0LL);
  if (j.contains("loopFolders"))
    l.loop_folders = j.at("loopFolders").get<std::vector<std::string>>();
  if (j.contains("omitNames"))
    l.omit_names = j.at("omitNames").get<std::vector<std::string>>();
  std::lock_guard lock(mu_);
  endpoints_ = std::move(endpoints);
  listing_ = std::move(l);
}

nlohmann::json Faults::to_json() const {
  std::lock_guard lock(mu_);
  nlohmann::json e = nlohmann::json::object();
  for (const auto& [k, f] : endpoints_)
    e[k] = fault_to_json(f);
  return {{"endpoints", e},
          {"sizeDelta", listing_.size_delta},
          {"loopFolders", listing_.loop_folders},
          {"omitNames", listing_.omit_names}};
}

ListingFaults Faults::listing_copy() const {
  std::lock_guard lock(mu_);
  return listing_;
}

// An exact endpoint match wins. "*" is tried only for paths that start with "/api/", so other
// paths, such as the /_fake/ ones, never get it.
std::optional<EndpointFault> Faults::take(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end() && endpoint.rfind("/api/", 0) == 0)
    it = endpoints_.find("*");
  if (it == endpoints_.end())
    return std::nullopt;
  // The copy is taken before the count drops. With times 2, the first call returns the fault and
  // leaves 1, the second leaves 0 and erases it, and the third finds nothing.
  EndpointFault f = it->second;
  if (it->second.times) {
    if (--*it->second.times <= 0)
      endpoints_.erase(it);
  }
  return f;
}

} // namespace fake_device
