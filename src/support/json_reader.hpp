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
#include <iterator>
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

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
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

// ---- Whole texts through nlohmann's reader ------------------------------------------------------

// nlohmann's reader takes a NUL byte for the end of its input and accepts whatever follows it, so
// a device answer `{"ticket":"tk"}` NUL `<html>junk` would read as the ticket alone. A text read
// through this input is read to its given length: a NUL outside a string is a byte that no token
// may begin with, which the reader fails as it fails any such byte, and `error_text` names it as
// the NUL it was. A NUL inside a string is left to the reader (an unescaped control character).
class WholeText {
  struct State {
    const char* begin = nullptr;
    bool in_string = false;
    bool escaped = false;
    bool stood_in_for_nul = false;
  };

public:
  class Iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;
    Iterator(const char* at, State* state) : at_(at), state_(state) {}
    // The reader asks for each byte once, in order, so the byte tells where in the text it is.
    char operator*() const {
      const char c = *at_;
      State& s = *state_;
      if (s.in_string) {
        if (s.escaped)
          s.escaped = false;
        else if (c == '\\')
          s.escaped = true;
        else if (c == '"')
          s.in_string = false;
      } else if (c == '"') {
        s.in_string = true;
      } else if (c == '\0') {
        s.stood_in_for_nul = true;
        return kNulStandIn;
      }
      return c;
    }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

  private:
    const char* at_ = nullptr;
    State* state_ = nullptr;
  };

  explicit WholeText(std::string_view text) : text_(text) { state_.begin = text.data(); }
  WholeText(const WholeText&) = delete;
  WholeText& operator=(const WholeText&) = delete;

  Iterator begin() { return {text_.data(), &state_}; }
  Iterator end() { return {text_.data() + text_.size(), &state_}; }

  // The reader's message for a failure of this text, without the library's
  // "[json.exception.parse_error.101] " tag.
  std::string error_text(const nlohmann::json::exception& e) const;

private:
  // A control character the reader refuses outside strings exactly as it would a NUL.
  static constexpr char kNulStandIn = '\x01';
  std::string_view text_;
  State state_;
};

// Events of the whole of `text` to `sax` (strict: nothing may follow the value).
template <class Sax> bool sax_parse_whole(WholeText& text, Sax* sax) {
  return nlohmann::json::sax_parse(text.begin(), text.end(), sax);
}

// The document of the whole of `text`; throws nlohmann::json::parse_error.
nlohmann::json parse_whole(WholeText& text);

} // namespace qlm::json
