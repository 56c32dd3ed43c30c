#pragma once
// Byte-level text rules, each in one place: the file system and the network hand us bytes, the
// page and the JSON writer want UTF-8 text, and the wire formats want ASCII tokens and hex.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlm {

// ---- UTF-8 -------------------------------------------------------------------------------------

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes one U+FFFD (the Unicode "maximal subpart" rule).
std::string utf8_lossy(std::string_view bytes);

// The UTF-8 bytes of one code point (at most U+10FFFF, not a surrogate). Inline: the JSON
// reader calls it for every escape it reads.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The start of `text` of at most `max_bytes` bytes, ending before a character's first byte so
// that no character is cut in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// `text` without a last character that its end cut short (a lead byte whose continuation bytes
// are missing): a text cut at a byte limit reads as if cut just before that character. Only
// the last three bytes are looked at; anything else is left as it is.
std::string_view utf8_without_cut_end(std::string_view text);

// ---- Hex ---------------------------------------------------------------------------------------

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// `byte` as two hex digits: lower case (keys, fingerprints, JSON's \u00XX) or upper case
// (percent-encoding).
inline void append_hex_lower(std::string& out, unsigned char byte) {
  out += kLowerHexDigits[byte >> 4];
  out += kLowerHexDigits[byte & 0xF];
}
inline void append_hex_upper(std::string& out, unsigned char byte) {
  out += kUpperHexDigits[byte >> 4];
  out += kUpperHexDigits[byte & 0xF];
}

// The value of one hex digit of either case; -1 for any other byte.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
inline bool is_hex_digit(char c) {
  return hex_digit_value(c) >= 0;
}

// ---- ASCII -------------------------------------------------------------------------------------

// A-Z to a-z; every other byte, UTF-8 ones included, as it is.
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
std::string ascii_lower(std::string_view s);
// Equal but for the case of A-Z (header names, charset labels).
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// A character of an HTTP token (RFC 9110): visible ASCII but the separators.
bool is_http_token_char(unsigned char c);

// Without the blanks (space, tab) at either end: HTTP's optional white space.
std::string_view trim_ows(std::string_view s);
// Without blanks at the front and blanks or line ends (CR, LF) at the back: a header line
// whose line end may still be attached.
std::string_view trim_header_field(std::string_view s);

} // namespace qlm
