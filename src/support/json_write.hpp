#pragma once
// Compact JSON as every command answer and the paired-device file are written: no white space
// outside strings, keys in insertion order, \b \t \n \f \r, other controls as \u00xx in lowercase,
// the solidus unescaped, non-ASCII as UTF-8.
#include <string>

#include <nlohmann/json.hpp>

namespace qlm {

inline std::string to_compact_json(const nlohmann::ordered_json& value) {
  // nlohmann's own escaping is exactly the rule above; invalid UTF-8 is replaced rather than
  // thrown so that a bad byte in a device name can never abort an answer.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

inline std::string to_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace qlm
