/*
 * Percent-encodes text for device URLs in two styles: form_urlencode writes a blank as "+", and
 * uri_component_encode writes it as "%20". form_urlencode_pairs builds a query string with
 * form_urlencode. Both work byte by byte, so each byte of a multi-byte UTF-8 character becomes its
 * own "%XX" with upper-case hex.
 */
#include "support/form_encoding.hpp"

#include "support/text.hpp"

namespace qlm {
namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void percent(std::string& out, unsigned char c) {
  out += '%';
  append_hex_upper(out, c);
}

} // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  // In the worst case every byte becomes three characters, so this reserve avoids regrowing the
  // string.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      percent(out, c);
    }
  }
  return out;
}

std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty())
      out += '&';
    out += form_urlencode(key);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string uri_component_encode(std::string_view text) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (ascii_alnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      percent(out, c);
    }
  }
  return out;
}

} // namespace qlm
