#pragma once
// A strict JSON reader for texts whose faults must be reported word for word and at the exact
// place: the messages ("invalid type: map, expected a sequence", "EOF while parsing a value",
// "trailing comma", ...) and the " at line L column C" rule of the widespread serde_json reader,
// which is what earlier releases of this program used and what the page and stored files expect.
//
// Positions: lines count from 1; the column is the number of bytes between the start of the
// line and the place of the fault, so a fault at the very start of a text is at column 0.
// Some faults are placed on the byte last consumed, others on the byte looked at next; each
// reading step below keeps the placement of that reader.
//
// The reader throws `ReadError`; callers turn it into an error value at their boundary.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qlm::json {

// ---- Texts -------------------------------------------------------------------------------------

// How the messages name a value that was found: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);
// Shortest text that reads back as the same double, in the reader's style: "1000.0", "2.5",
// "1.8446744073709552e19", "1e-7".
std::string format_float(double value);
// A text quoted the way the messages quote strings: "\"a\\\"b\"", control characters as \u{1b}.
std::string debug_quoted(std::string_view text);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);

namespace msg {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
} // namespace msg

// ---- Reading -----------------------------------------------------------------------------------

class ReadError : public std::exception {
public:
  ReadError(std::string message, std::size_t line, std::size_t column);
  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The message followed by " at line L column C".
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

private:
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::string text_;
};

// One pass over one text. The operations mirror what a typed reader does for each kind of
// target; the caller strings them together for its own record layout.
class TextReader {
public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips blanks (space, tab, line feed, carriage return) and looks at the next byte.
  std::optional<char> skip_whitespace();
  void eat() { ++index_; }
  std::size_t index() const { return index_; }

  // Fails at the current place (after the last byte consumed).
  [[noreturn]] void fail_here(std::string_view message) const;
  // Fails at the byte looked at next.
  [[noreturn]] void fail_peek(std::string_view message) const;
  // The next token is not what `expected` names: reads it far enough to say what it is and
  // fails with "invalid type: {found}, expected {expected}". Call after skip_whitespace.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // Typed values (each skips the blanks before it).
  std::string read_string(std::string_view expected);
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  bool read_bool(std::string_view expected);
  // Any one value, checked for syntax but not kept.
  void skip_value();

  // Sequences: after the '[' is eaten, `next_element` says whether another element follows
  // (and consumes the comma before it); `end_seq` then closes the sequence.
  bool next_element(bool& first);
  void end_seq();
  // Objects: after the '{' is eaten, `next_key` gives the next key (nothing at the closing
  // brace, which it leaves in place); `read_colon` comes before each value; `end_map` closes.
  std::optional<std::string> next_key(bool& first);
  void read_colon();
  void end_map();
  // What closing a container consumes when the record inside it has already failed: the
  // position of such a failure is taken after this.
  void settle_seq_after_fault();
  void settle_map_after_fault();
  // Only blanks may follow the value.
  void end();

private:
  struct Number {
    enum Kind { Unsigned, Negative, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  std::optional<char> peek() const;
  std::optional<char> next();
  void position_of(std::size_t i, std::size_t& line, std::size_t& column) const;
  void read_ident(std::string_view rest);
  Number read_number(bool positive, std::size_t start);
  std::string describe_number(const Number& n) const;
  std::string read_string_body();
  void read_escape(std::string& out);
  std::uint16_t read_hex4();
  void skip_string_body();
  void skip_integer();
  void skip_decimal();
  void skip_exponent();

  std::string_view text_;
  std::size_t index_ = 0;
};

} // namespace qlm::json
