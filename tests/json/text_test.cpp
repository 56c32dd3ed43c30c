/*
 * Table-driven checks of the text helpers. They cover UTF-8 validity and lossy repair, encoding a
 * code point, cutting text without splitting a character, hex digits, ASCII case folding, HTTP
 * token characters and trimming of blanks. Each case runs a helper on fixed bytes and compares the
 * result with an expected string, and the input is printed escaped on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/text.hpp"

namespace qlm {
namespace {

TEST(Text, Utf8ValidityAndReplacementByMaximalSubpart) {
  // In `lossy`, each maximal bad subpart becomes one replacement character, whose three bytes
  // appear as 0xFFFD in the append_utf8 table. An overlong pair therefore gives two, and a
  // cut-short sequence gives one.
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
  } cases[] = {
      {"", true, ""},
      {"plain ascii, longer than one word", true, "plain ascii, longer than one word"},
      {"\xC3\xA9", true, "\xC3\xA9"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},                  // U+10FFFF
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong: two bad bytes
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xE2\x82", false, "a\xEF\xBF\xBD"},           // cut short: one subpart
      {"12345678\xFF", false, "12345678\xEF\xBF\xBD"}, // after a whole ASCII word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Text, AppendUtf8AtEachLengthsEdges) {
  // The cases sit on both sides of each change from one encoded length to the next. The NUL case
  // gives its view an explicit length, since a view built from the bare literal would be empty.
  struct Case {
    char32_t cp;
    std::string_view bytes;
  } cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // Starting from "x" checks that append_utf8 adds to the string rather than replacing it.
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << static_cast<unsigned>(c.cp);
  }
}

TEST(Text, CutsNeverSplitACharacter) {
  const std::string_view e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC";
  // utf8_prefix keeps at most `max` bytes and backs off to a character boundary. "a" plus e_acute
  // needs three bytes, so max 2 yields "a"; the three-byte euro yields nothing under max 2.
  struct Case {
    std::string text;
    std::size_t max;
    std::string prefix;
  } prefixes[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a" + std::string(e_acute), 2, "a"},
      {"a" + std::string(e_acute), 3, "a" + std::string(e_acute)},
      {std::string(euro) + "b", 2, ""},
      {std::string(euro) + "b", 3, std::string(euro)},
      {"abc", 0, ""},
  };
  for (const auto& c : prefixes)
    EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix) << c.text << " " << c.max;

  // Only an incomplete sequence at the very end is dropped; a complete final character stays.
  struct Ending {
    std::string text, kept;
  } endings[] = {
      {"ab", "ab"},
      {"a" + std::string(euro), "a" + std::string(euro)},
      {"a\xE2\x82", "a"},     // two of three bytes
      {"a\xE2", "a"},         // the lead alone
      {"a\xF0\x9F\x98", "a"}, // three of four
      {"a\xC3", "a"},
      {"a\xBF\xBF\xBF\xBF", "a\xBF\xBF\xBF\xBF"}, // no lead within reach: left alone
      {"", ""},
  };
  for (const auto& c : endings)
    EXPECT_EQ(utf8_without_cut_end(c.text), c.kept) << ::testing::PrintToString(c.text);
}

TEST(Text, HexDigitsOfBothCasesAndTheirValues) {
  std::string lower, upper;
  // 0x00, 0x0F, 0xA5 and 0xFF give each digit position its lowest and highest value, with two
  // digits written per byte.
  for (unsigned char b : {0x00, 0x0F, 0xA5, 0xFF}) {
    append_hex_lower(lower, b);
    append_hex_upper(upper, b);
  }
  EXPECT_EQ(lower, "000fa5ff");
  EXPECT_EQ(upper, "000FA5FF");
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(hex_digit_value(kLowerHexDigits[v]), v);
    EXPECT_EQ(hex_digit_value(kUpperHexDigits[v]), v);
  }
  // These characters border the digit and letter ranges, plus NUL and a byte above ASCII, so a
  // range check that is off by one fails here.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3'}) {
    EXPECT_EQ(hex_digit_value(c), -1) << int(c);
    EXPECT_FALSE(is_hex_digit(c)) << int(c);
  }
}

TEST(Text, AsciiCaseTokensAndBlanks) {
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89"); // UTF-8 untouched
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Length", "content-length"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Content-Length", "content-lengths"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{")); // 0x5B and 0x7B differ by 32 too

  for (char c : std::string_view("!#$%&'*+-.^_`|~09AZaz"))
    EXPECT_TRUE(is_http_token_char(static_cast<unsigned char>(c))) << c;
  for (char c : std::string_view("()<>@,;:\\\"/[]?={} \t\x7F\x01"))
    EXPECT_FALSE(is_http_token_char(static_cast<unsigned char>(c))) << int(c);
  EXPECT_FALSE(is_http_token_char(0xC3));

  // trim_ows strips spaces and tabs from both ends; trim_header_field also drops a trailing CR LF.
  EXPECT_EQ(trim_ows(" \t text/html \t"), "text/html");
  EXPECT_EQ(trim_ows("a\r\n"), "a\r\n"); // line ends are not blanks here
  EXPECT_EQ(trim_header_field(" \tgzip \r\n"), "gzip");
  EXPECT_EQ(trim_header_field("\r\nx"), "\r\nx"); // at the front only blanks go
  EXPECT_EQ(trim_ows(" \t "), "");
}

} // namespace
} // namespace qlm
