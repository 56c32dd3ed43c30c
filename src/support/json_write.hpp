#pragma once
// Compact JSON as every command answer and the paired-device file are written: no white space
// outside strings, keys in insertion order, \b \t \n \f \r, other controls as \u00xx in lowercase,
// the solidus unescaped, non-ASCII as UTF-8.
#include <algorithm>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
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

namespace json_string_detail {

// Eight bytes at a time, each byte's high bit marking what it is; exact per byte (no carry
// crosses from one byte into the next), so the marks can be counted.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
inline std::uint64_t bytes_equal(std::uint64_t w, char c) {
  const std::uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
  return ~(((x & kLow7) + kLow7) | x) & kHighs;
}
inline std::uint64_t bytes_below_space(std::uint64_t w) {
  return ~(((w & kLow7) + kOnes * (0x80 - 0x20)) | w) & kHighs;
}
// The bytes that a JSON string escapes: '"', '\\' and the C0 controls.
inline std::uint64_t escaped_bytes(std::uint64_t w) {
  return bytes_equal(w, '"') | bytes_equal(w, '\\') | bytes_below_space(w);
}
inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline bool named_control(unsigned char c) {
  return c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
}
inline std::size_t escape_growth(unsigned char c) {
  return c == '"' || c == '\\' || named_control(c) ? 1 : 5;
}

// Bytes the escapes of `text` add, whatever its bytes; `ascii` is cleared when one of them is
// not ASCII.
inline std::size_t escape_growth_of_bytes(std::string_view text, bool& ascii) {
  static_assert(std::endian::native == std::endian::little);
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t added = 0;
  std::uint64_t highs = 0;
  while (end - p >= 8) {
    const std::uint64_t w = load(p);
    const std::uint64_t quoted = bytes_equal(w, '"') | bytes_equal(w, '\\');
    const std::uint64_t controls = bytes_below_space(w);
    // The marks summed into the top byte: no population-count instruction needed.
    added += static_cast<std::size_t>(((quoted >> 7) * kOnes) >> 56);
    for (std::uint64_t c = controls; c != 0; c &= c - 1)
      added += escape_growth(static_cast<unsigned char>(p[std::countr_zero(c) / 8]));
    highs |= w & kHighs;
    p += 8;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20)
      added += escape_growth(c);
    highs |= c & 0x80;
  }
  if (highs != 0)
    ascii = false;
  return added;
}

// Bytes the escapes add, or nothing when the text is not valid UTF-8.
inline std::optional<std::size_t> escape_growth(std::string_view text) {
  bool ascii = true;
  const std::size_t added = escape_growth_of_bytes(text, ascii);
  if (!ascii && !is_valid_utf8(text))
    return std::nullopt;
  return added;
}

// The escape of one byte that needs it, written at `out`; its length.
inline std::size_t write_escape(unsigned char c, char* out) {
  out[0] = '\\';
  switch (c) {
  case '"':
    out[1] = '"';
    return 2;
  case '\\':
    out[1] = '\\';
    return 2;
  case '\b':
    out[1] = 'b';
    return 2;
  case '\f':
    out[1] = 'f';
    return 2;
  case '\n':
    out[1] = 'n';
    return 2;
  case '\r':
    out[1] = 'r';
    return 2;
  case '\t':
    out[1] = 't';
    return 2;
  default: {
    out[1] = 'u';
    out[2] = '0';
    out[3] = '0';
    out[4] = kLowerHexDigits[c >> 4];
    out[5] = kLowerHexDigits[c & 0xf];
    return 6;
  }
  }
}

// The escape of a byte that needs one, written at `out` (at most six bytes); its length. The
// quote and the backslash, nearly every escape of a listing, take the short way.
inline std::size_t write_any_escape(unsigned char c, char* out) {
  if (c == '"' || c == '\\') [[likely]] {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
    return 2;
  }
  return write_escape(c, out);
}

// Writes the `n` bytes at `src` escaped to `dst`, the runs between escapes copied whole; the
// end of what was written. A word with escapes is taken apart from a copy in a register, each
// of its marks in turn, so a text with an escape in every few bytes is still read once.
inline char* write_escaped(const char* src, std::size_t n, char* dst) {
  const char* const end = src + n;
  while (end - src >= 8) {
    const std::uint64_t w = load(src);
    std::uint64_t marks = escaped_bytes(w);
    if (marks == 0) {
      std::memcpy(dst, &w, sizeof w);
      src += 8;
      dst += 8;
      continue;
    }
    char word[8];
    std::memcpy(word, &w, sizeof w);
    std::size_t done = 0; // the word's bytes written so far
    do {
      const auto k = static_cast<std::size_t>(std::countr_zero(marks) / 8);
      std::memcpy(dst, word + done, k - done);
      dst += k - done;
      dst += write_any_escape(static_cast<unsigned char>(word[k]), dst);
      done = k + 1;
      marks &= marks - 1;
    } while (marks != 0);
    std::memcpy(dst, word + done, 8 - done);
    dst += 8 - done;
    src += 8;
  }
  for (; src < end; ++src) {
    const auto c = static_cast<unsigned char>(*src);
    if (c == '"' || c == '\\' || c < 0x20)
      dst += write_any_escape(c, dst);
    else
      *dst++ = static_cast<char>(c);
  }
  return dst;
}

// The same, from the end backwards: the bytes before `src_end` escaped so that they end at
// `dst_end`; the start of what was written. `dst_end` may lie inside the source's own room,
// after `src_end` by the escapes' growth: every write then stays after what is still to be
// read, so a text is escaped where it lies.
inline char* write_escaped_backwards(const char* src, const char* src_end, char* dst_end) {
  char escape[6];
  while (src_end - src >= 8) {
    const std::uint64_t w = load(src_end - 8);
    std::uint64_t marks = escaped_bytes(w);
    if (marks == 0) {
      dst_end -= 8;
      std::memcpy(dst_end, &w, sizeof w);
      src_end -= 8;
      continue;
    }
    // Read from the register's copy only: the writes may already cover the word in memory.
    char word[8];
    std::memcpy(word, &w, sizeof w);
    std::size_t left = 8; // the word's bytes not yet written, from its start
    do {
      // The last mark still to write, and the run after it.
      const auto k = static_cast<std::size_t>((63 - std::countl_zero(marks)) / 8);
      const std::size_t run = left - k - 1;
      dst_end -= run;
      std::memcpy(dst_end, word + k + 1, run);
      const std::size_t length = write_any_escape(static_cast<unsigned char>(word[k]), escape);
      dst_end -= length;
      std::memcpy(dst_end, escape, length);
      left = k;
      marks ^= std::uint64_t{0x80} << (8 * k);
    } while (marks != 0);
    dst_end -= left;
    std::memcpy(dst_end, word, left);
    src_end -= 8;
  }
  while (src_end > src) {
    const auto c = static_cast<unsigned char>(*--src_end);
    if (c == '"' || c == '\\' || c < 0x20) {
      const std::size_t length = write_any_escape(c, escape);
      dst_end -= length;
      std::memcpy(dst_end, escape, length);
    } else {
      *--dst_end = static_cast<char>(c);
    }
  }
  return dst_end;
}

// Undoes write_escaped on the bytes of `text` from `from` on, where they lie; the bytes before
// `from` are left as they are. Only the escapes write_escaped writes are read.
inline void unescape_in_place(std::string& text, std::size_t from) {
  char* const base = text.data();
  const std::size_t n = text.size();
  std::size_t read = from;
  std::size_t written = from;
  while (read < n) {
    const void* found = std::memchr(base + read, '\\', n - read);
    const std::size_t run = (found ? static_cast<const char*>(found) - base : n) - read;
    std::memmove(base + written, base + read, run);
    read += run;
    written += run;
    if (read + 1 >= n) // nothing write_escaped ends with
      break;
    char c = base[read + 1];
    std::size_t length = 2;
    switch (c) {
    case 'b':
      c = '\b';
      break;
    case 'f':
      c = '\f';
      break;
    case 'n':
      c = '\n';
      break;
    case 'r':
      c = '\r';
      break;
    case 't':
      c = '\t';
      break;
    case 'u':
      c = static_cast<char>(hex_digit_value(base[read + 4]) * 16 + hex_digit_value(base[read + 5]));
      length = 6;
      break;
    default: // the quote and the backslash stand for themselves
      break;
    }
    base[written++] = c;
    read += length;
  }
  text.resize(written);
}

} // namespace json_string_detail

// Appends `text` as a JSON string, exactly as to_compact_json writes it: '"' and '\\' and the
// C0 controls escaped (\b \f \n \r \t by name, the others as \u00xx), everything else as it is.
// An answer can be a device's whole listing, a hundred MiB and more of quotes: its escapes are
// counted eight bytes at a time, and the runs between them copied whole into room made once.
// Invalid UTF-8 takes the library's own replacement, so both ways give the same bytes.
inline void append_json_string(std::string& out, std::string_view text) {
  namespace d = json_string_detail;
  const auto added = d::escape_growth(text);
  if (!added) {
    out += to_compact_json(nlohmann::json(std::string(text)));
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + text.size() + *added + 2);
  char* w = out.data() + at;
  *w++ = '"';
  w = d::write_escaped(text.data(), text.size(), w);
  *w = '"';
}

// `text` as a JSON string, made in the text's own room when it has enough (an answer read whole
// has it): a large answer then never stands beside its escaped copy.
inline std::string to_json_string(std::string&& text) {
  namespace d = json_string_detail;
  const auto added = d::escape_growth(text);
  const std::size_t n = text.size();
  if (!added || text.capacity() < n + *added + 2) {
    std::string out;
    append_json_string(out, text);
    return out;
  }
  // Escaped from its end backwards into the room after it, so nothing is moved twice.
  text.resize(n + *added + 2);
  char* const base = text.data();
  base[n + *added + 1] = '"';
  d::write_escaped_backwards(base, base + n, base + n + *added + 1);
  base[0] = '"';
  return std::move(text);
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
