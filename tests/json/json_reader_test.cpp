/*
 * Tests qlm::json's formatting helpers and TextReader against exact texts. It covers how floats
 * are written, how values are described and strings quoted in messages, whether the compact
 * writer's escapes read back unchanged, and whether each read or skip fault carries its message
 * with line and column. Faults are caught as ReadError and compared by their text().
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"
#include "support/json_write.hpp"

namespace {

using qlm::json::TextReader;

// Floats always show a fraction or an exponent: whole values get .0 up to 1234567890123456, and
// 1e16 switches to an exponent. Exponents are written without + or leading zeros, and 1e-5 stays
// positional while 1e-6 is written with an exponent.
TEST(JsonTexts, FloatsAreWrittenInTheReadersStyle) {
  const std::pair<double, const char*> cases[] = {
      {1000.0, "1000.0"},
      {2.5, "2.5"},
      {8085.5, "8085.5"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.001234, "0.001234"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-2.5e-10, "-2.5e-10"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(qlm::json::format_float(value), text) << text;
}

// An integer beyond the unsigned 64-bit range is parsed as a float, so 18446744073709551616 is
// described as floating point. 1e3 is also floating point, described as 1000.0 even though it is
// whole.
TEST(JsonTexts, ValuesAreDescribedAsTheMessagesNameThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-1", "integer `-1`"},
      {"1e3", "floating point `1000.0`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {R"("3000")", R"(string "3000")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [json, text] : cases)
    EXPECT_EQ(qlm::json::describe(nlohmann::json::parse(json)), text) << json;
}

TEST(JsonTexts, StringsAreQuotedWithEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"a\xc2\xa0"
       "b",
       R"("a\u{a0}b")"},              // no-break space
      {"e\xcc\x81", R"("e\u{301}")"}, // combining accent
      {"'", R"("'")"},
  };
  for (const auto& [text, quoted] : cases)
    EXPECT_EQ(qlm::json::debug_quoted(text), quoted);
}

// The compact writer's escaping, and the reader taking each string back unchanged.
TEST(JsonWriter, EscapesRoundTripThroughTheReader) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users\\x", R"("C:\\Users\\x")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1a", R"("\u000b\u001a")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
  };
  for (const auto& [text, written] : cases) {
    std::string out = qlm::to_compact_json(nlohmann::ordered_json(text));
    EXPECT_EQ(out, written);
    // end() must not throw here, which proves the reader consumed exactly the written text and
    // nothing remains.
    TextReader r(out);
    EXPECT_EQ(r.read_string("a string"), text);
    r.end();
  }
}

TEST(JsonReader, DecodesEscapesTheWriterDoesNotUse) {
  TextReader r(R"(  "\/\u00e9\u00E9\ud83d\ude00\u0041" )");
  EXPECT_EQ(r.read_string("a string"), "/\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80"
                                       "A");
  r.end();
}

// Reads one string and requires nothing to follow it. A ReadError becomes its text, and success
// becomes "no fault".
std::string string_fault(const std::string& text) {
  try {
    TextReader r(text);
    r.read_string("a string");
    r.end();
  } catch (const qlm::json::ReadError& e) {
    return e.text();
  }
  return "no fault";
}

// The column is the number of bytes read on the current line when the fault is raised. An empty
// text, or a fault just after a newline, therefore gives column 0. A NUL byte is counted and
// reported like any other byte.
TEST(JsonReader, StringFaultsWithTheirPlaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("a" x)", "trailing characters at line 1 column 5"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"\n\n  x", "expected value at line 3 column 3"},
      // A NUL byte is a byte like any other, never the end of the text.
      {std::string("\"a\"\0x", 5), "trailing characters at line 1 column 4"},
      {std::string("\"a\"\0", 4), "trailing characters at line 1 column 4"},
      {std::string("\0", 1), "expected value at line 1 column 1"},
      {std::string("\"a\0b\"", 5),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("nu\0l", 4), "expected ident at line 1 column 3"},
  };
  for (const auto& [text, fault] : cases)
    EXPECT_EQ(string_fault(text), fault) << text;
}

// skip_value must walk nested containers, strings and numbers with the same syntax checks as
// reading. These include twenty levels of nesting and a string holding an escaped NUL, and a fault
// is reported with the same kind of position.
TEST(JsonReader, SkippedValuesAreCheckedForSyntax) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":[1,{"b":null}],"c":"x\u0000","d":-0.5e+3})", "ok"},
      {"[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]", "ok"},
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1,})", "key must be a string at line 1 column 8"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {std::string("[1\0]", 4), "expected `,` or `]` at line 1 column 3"},
      {std::string("[1e\0]", 5), "invalid number at line 1 column 4"},
      {std::string("{\"a\":1}\0", 8), "trailing characters at line 1 column 8"},
  };
  for (const auto& [text, fault] : cases) {
    std::string got = "ok";
    try {
      TextReader r(text);
      r.skip_value();
      r.end();
    } catch (const qlm::json::ReadError& e) {
      got = e.text();
    }
    EXPECT_EQ(got, fault) << text;
  }
}

// read_unsigned accepts only integer forms up to max. A fraction or exponent is a type fault even
// when whole, -0 reads as a float, a negative or too-large integer is a value fault, and an
// exponent that overflows a double is out of range. The name passed in appears in every message,
// which is why the UINT64_MAX row still says u16.
TEST(JsonReader, UnsignedRangesAndNumberForms) {
  struct Case {
    const char* text;
    std::uint64_t max;
    const char* result;
  };
  const Case cases[] = {
      {"0", 65535, "0"},
      {"65535", 65535, "65535"},
      {"65536", 65535, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"-1", 65535, "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"-0", 65535, "invalid type: floating point `-0.0`, expected u16 at line 1 column 2"},
      {"8085.5", 65535, "invalid type: floating point `8085.5`, expected u16 at line 1 column 6"},
      {"1e3", 65535, "invalid type: floating point `1000.0`, expected u16 at line 1 column 3"},
      {"1e999", 65535, "number out of range at line 1 column 5"},
      {"1e-999", 65535, "invalid type: floating point `0.0`, expected u16 at line 1 column 6"},
      {"18446744073709551615", UINT64_MAX, "18446744073709551615"},
      {"18446744073709551616", UINT64_MAX,
       "invalid type: floating point `1.8446744073709552e19`, expected u16 at line 1 column 20"},
      {"-", 65535, "EOF while parsing a value at line 1 column 1"},
      {"-x", 65535, "invalid number at line 1 column 2"},
      {"[]", 65535, "invalid type: sequence, expected u16 at line 1 column 0"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      TextReader r(c.text);
      got = std::to_string(r.read_unsigned(c.max, "u16"));
    } catch (const qlm::json::ReadError& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.result) << c.text;
  }
}

} // namespace
