/*
 * Checks, repairs and cuts UTF-8 byte strings, and does small ASCII chores for HTTP text.
 * valid_sequence is the one decoder: is_valid_utf8 stops at the first sequence it rejects, while
 * utf8_lossy uses the count of bad bytes it reports to put one U+FFFD in place of each rejected
 * run and go on. utf8_prefix and utf8_without_cut_end only look at lead and continuation bit
 * patterns and never decode.
 */
#include "support/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qlm {

namespace {
// Continuation bytes are 10xxxxxx, so masking the top two bits leaves 0x80 only for them.
bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Length of the valid sequence starting at `i`, or 0 with `bad` set to how many bytes form the
// maximal invalid subpart (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80)
    return 1;
  std::size_t need = 0;
  // lo and hi bound the second byte only; later bytes always take 0x80..0xBF. Narrowing them
  // rejects overlong forms (after E0 and F0), surrogates (after ED) and code points above U+10FFFF
  // (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    // Bytes 0x80..0xC1 and 0xF5..0xFF never start a sequence, and bad stays 1.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Running out of input after k-1 good continuation bytes makes those k bytes the invalid
    // subpart: E2 82 at the end gives bad = 2.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // An out-of-range byte is not part of the subpart and is read again as a new start: E0 80
    // gives bad = 1, since 80 is below E0's lower bound A0.
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}
} // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0, bad = 0; i < bytes.size();) {
    // Eight ASCII bytes at a time: a device's answer is nearly all ASCII, and this runs over
    // every byte of one.
    std::uint64_t word = 0;
    // memcpy reads the eight bytes with no alignment needs; when any of them has its top bit set,
    // the byte-by-byte path takes over at i.
    if (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0)
      return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a size hint: each one-byte error grows to three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0, bad = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  std::size_t cut = std::min(text.size(), max_bytes);
  // Steps back while the byte just after the cut is a continuation byte: C3 A9 with max_bytes 1
  // gives cut 0, an empty view. When cut equals the size, nothing follows and nothing is checked.
  while (cut > 0 && cut < text.size() && is_continuation_byte(text[cut]))
    --cut;
  return text.substr(0, cut);
}

std::string_view utf8_without_cut_end(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(text[n - back]);
    if (is_continuation_byte(text[n - back]))
      continue; // look further back for the lead
    // "a" C3: back 1 finds lead C3, length 2 > 1, so "a" is returned. A four-byte lead at back 3
    // has only two followers and is cut; a complete four-byte character ends the loop on three
    // continuations and is kept.
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? text.substr(0, n - back) : text;
  }
  return text;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_http_token_char(unsigned char c) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?={} \t";
  // c > 0x20 leaves out controls and space; c < 0x7F leaves out DEL and every non-ASCII byte.
  return c > 0x20 && c < 0x7F && kSpecials.find(static_cast<char>(c)) == std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

std::string_view trim_header_field(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

} // namespace qlm
