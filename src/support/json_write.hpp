#pragma once
// Compact JSON as every command answer and the paired-device file are written: no white space
// outside strings, keys in insertion order, \b \t \n \f \r, other controls as \u00xx in lowercase,
// the solidus unescaped, non-ASCII as UTF-8.
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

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

// Appends `text` as a JSON string, exactly as to_compact_json writes it. Most names are plain
// printable ASCII and go straight in; anything else takes nlohmann's escaping and its
// replacement of invalid UTF-8, so both ways give the same bytes.
inline void append_json_string(std::string& out, std::string_view text) {
  bool plain = true;
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += to_compact_json(nlohmann::json(std::string(text)));
}

inline void append_json_value(std::string& out, std::string_view text) {
  append_json_string(out, text);
}
inline void append_json_value(std::string& out, bool value) {
  out += value ? "true" : "false";
}
template <std::unsigned_integral N> void append_json_value(std::string& out, N value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Appends a record as a compact JSON object, its keys in the order its `fields_of` gives them.
template <class Record> void append_json_object(std::string& out, const Record& record) {
  out += '{';
  bool first = true;
  fields_of(record, [&](std::string_view key, const auto& value) {
    if (!first)
      out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    append_json_value(out, value);
  });
  out += '}';
}

} // namespace qlm
