// The query encoders against the device's form decoding ("+" a blank, "%XX" a byte): both forms
// of any text decode back to the same bytes, use only their safe characters, and a list of pairs
// splits back into the same pairs.
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.hpp"
#include "support/form_encoding.hpp"

using namespace qlm;

namespace {

// Value of one hex digit in either case, or -1. With -1, form_decode keeps a malformed escape as
// literal text.
int hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Example: "a+b%41" decodes to "a bA".
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      // Skips the two digits; the loop's ++i then steps past the second one.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// True when every character is an ASCII letter or digit or appears in extra. The u < 0x80 test
// stops a locale-dependent isalnum from letting high bytes through.
bool only(std::string_view s, std::string_view extra) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80)
      continue;
    if (extra.find(c) != std::string_view::npos)
      continue;
    return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::pair<std::string, std::string>> pairs;
  // Up to 8 pairs, with keys up to 64 and values up to 256 characters.
  while (in.remaining_bytes() > 0 && pairs.size() < 8) {
    std::string k = in.ConsumeRandomLengthString(64);
    std::string v = in.ConsumeRandomLengthString(256);
    pairs.emplace_back(std::move(k), std::move(v));
  }
  for (const auto& [k, v] : pairs) {
    const std::string form = form_urlencode(v);
    fuzz::expect(only(form, "*-._+%"), "form encoding keeps only its safe characters");
    fuzz::expect(form_decode(form) == v, "form decoding gives back the text");
    const std::string uri = uri_component_encode(v);
    fuzz::expect(only(uri, "-_.!~*'()%"), "URI-component encoding keeps only its safe characters");
    // '+' is outside the URI-component set and decodes to a blank. So a literal '+' in the text
    // must come out escaped for this to hold.
    fuzz::expect(form_decode(uri) == v, "the page's form decodes to the same text");
  }
  const std::string joined = form_urlencode_pairs(pairs);
  std::vector<std::pair<std::string, std::string>> back;
  // With no pairs nothing is split, and back must stay empty.
  if (!pairs.empty()) {
    std::size_t start = 0;
    while (true) {
      // Splits on every '&' and then on the first '='. A raw '&' or '=' left in an encoded key or
      // value would split wrongly, and the final comparison would catch it.
      std::size_t amp = joined.find('&', start);
      std::string_view piece(joined.data() + start,
                             (amp == std::string::npos ? joined.size() : amp) - start);
      const std::size_t eq = piece.find('=');
      fuzz::expect(eq != std::string_view::npos, "every pair has its '='");
      back.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      if (amp == std::string::npos)
        break;
      // Continues after the '&'. An empty piece, such as one after a trailing '&', fails the '='
      // check.
      start = amp + 1;
    }
  }
  fuzz::expect(back == pairs, "the joined pairs split back into the same pairs");
  return 0;
}
