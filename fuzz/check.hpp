#pragma once
// What every fuzz target asserts besides "no crash": a broken rule stops the run at once, with
// the rule's text, so libFuzzer keeps the input that broke it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qlm::fuzz {

[[noreturn]] inline void fail(const char* rule) {
  std::fprintf(stderr, "fuzz rule broken: %s\n", rule);
  std::abort();
}

inline void expect(bool holds, const char* rule) {
  if (!holds)
    fail(rule);
}

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
inline bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else
      return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size())
        return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// A value that will be written into a command answer must be writable without the strict
// writer throwing (nlohmann's default dump throws on invalid UTF-8).
template <class J> void expect_writable(const J& value, const char* rule) {
  try {
    (void)value.dump();
  } catch (const nlohmann::json::exception&) {
    fail(rule);
  }
}

} // namespace qlm::fuzz
