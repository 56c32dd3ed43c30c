#pragma once
// Compact JSON as every command answer and the paired-device file are written: no white space
// outside strings, keys in insertion order, \b \t \n \f \r, other controls as \u00xx in lowercase,
// the solidus unescaped, non-ASCII as UTF-8.
#include <algorithm>
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace qlm {

inline std::string to_compact_json(const nlohmann::ordered_json& value) {
  // nlohmann's own escaping is exactly the rule above; invalid UTF-8 is replaced rather than
  // thrown so that a bad byte in a device name can never abort an answer.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

inline std::string to_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends `text` as a JSON string, exactly as to_compact_json writes it: '"' and '\\' and the
// C0 controls escaped (\b \f \n \r \t by name, the others as \u00xx), everything else as it is.
// Valid UTF-8 is escaped here in one pass with the room made once: an answer can be a device's
// whole listing, tens of MiB of quotes. Invalid UTF-8 takes the library's own replacement, so
// both ways give the same bytes.
inline void append_json_string(std::string& out, std::string_view text) {
  // The escaped length first, exactly, so that the text is written once into its room.
  auto named = [](unsigned char c) {
    return c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
  };
  std::size_t added = 0;
  bool ascii = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\')
      added += 1;
    else if (c < 0x20)
      added += named(c) ? 1 : 5;
    else if (c >= 0x80)
      ascii = false;
  }
  if (!ascii && !platform::is_valid_utf8(text)) {
    out += to_compact_json(nlohmann::json(std::string(text)));
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + text.size() + added + 2);
  char* w = out.data() + at;
  *w++ = '"';
  if (added == 0) {
    w = std::copy(text.begin(), text.end(), w);
  } else {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c != '"' && c != '\\' && c >= 0x20) {
        *w++ = ch;
        continue;
      }
      *w++ = '\\';
      switch (c) {
      case '"':
        *w++ = '"';
        break;
      case '\\':
        *w++ = '\\';
        break;
      case '\b':
        *w++ = 'b';
        break;
      case '\f':
        *w++ = 'f';
        break;
      case '\n':
        *w++ = 'n';
        break;
      case '\r':
        *w++ = 'r';
        break;
      case '\t':
        *w++ = 't';
        break;
      default: {
        constexpr const char* kHex = "0123456789abcdef";
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = kHex[c >> 4];
        *w++ = kHex[c & 0xf];
      }
      }
    }
  }
  *w = '"';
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
