// The reader itself: values, strings and numbers read, skipped or checked as they come.
#include "support/json_reader.hpp"
#include "support/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qlm::json {

// ---- Reading -----------------------------------------------------------------------------------

std::optional<char> TextReader::peek() const {
  if (index_ < text_.size())
    return text_[index_];
  return std::nullopt;
}

std::optional<char> TextReader::next() {
  if (index_ < text_.size())
    return text_[index_++];
  return std::nullopt;
}

// Returns the first byte that is not a blank, LF, CR or tab without consuming it; nullopt at the
// end of the text.
std::optional<char> TextReader::skip_whitespace() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
      return c;
    ++index_;
  }
  return std::nullopt;
}

// Checks the rest of a literal after its first byte. Running out of text reports kEofValue, and a
// wrong byte reports kExpectedIdent.
void TextReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    auto c = next();
    if (!c)
      fail_here(msg::kEofValue);
    if (*c != expected)
      fail_here(msg::kExpectedIdent);
  }
}

// Reads a number whose '-' the caller has already consumed. start is the offset of its first byte,
// sign included, and is used to hand the full text to from_chars for floats. Integers that fit
// come back Unsigned or Negative, and everything else comes back Float.
TextReader::Number TextReader::read_number(bool positive, std::size_t start) {
  auto first = next();
  if (!first)
    fail_here(msg::kEofValue);
  std::uint64_t significand = 0;
  bool is_float = false;
  bool any_nonzero = false;
  // A leading zero may not be followed by another digit, so "01" fails.
  if (*first == '0') {
    if (auto p = peek(); p && is_digit(*p))
      fail_peek(msg::kInvalidNumber);
  } else if (*first >= '1' && *first <= '9') {
    significand = static_cast<std::uint64_t>(*first - '0');
    any_nonzero = true;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    while (auto p = peek()) {
      if (!is_digit(*p))
        break;
      auto digit = static_cast<std::uint64_t>(*p - '0');
      // Past the 64-bit range the number is read as a double.
      if (!is_float && significand > (kMax - digit) / 10)
        is_float = true;
      if (!is_float)
        significand = significand * 10 + digit;
      eat();
    }
  } else {
    fail_here(msg::kInvalidNumber);
  }
  // A fraction needs at least one digit. "1." fails, and reports kEofValue when the dot is the
  // last byte.
  if (peek() == '.') {
    eat();
    bool digits = false;
    while (auto p = peek()) {
      if (!is_digit(*p))
        break;
      // any_nonzero records whether any digit of the mantissa is non-zero; it decides the outcome
      // of an exponent too large for 32 bits.
      if (*p != '0')
        any_nonzero = true;
      digits = true;
      eat();
    }
    if (!digits)
      fail_peek(peek() ? msg::kInvalidNumber : msg::kEofValue);
    is_float = true;
  }
  if (auto p = peek(); p == 'e' || p == 'E') {
    eat();
    bool positive_exp = true;
    if (auto s = peek(); s == '+' || s == '-') {
      positive_exp = *s == '+';
      eat();
    }
    auto d = next();
    if (!d)
      fail_here(msg::kEofValue);
    if (!is_digit(*d))
      fail_here(msg::kInvalidNumber);
    std::int64_t exp = *d - '0';
    bool exp_overflow = false;
    while (auto q = peek()) {
      if (!is_digit(*q))
        break;
      eat();
      if (!exp_overflow) {
        exp = exp * 10 + (*q - '0');
        if (exp > std::numeric_limits<std::int32_t>::max()) {
          // An exponent beyond 32 bits: a non-zero number is out of range right here; a zero
          // one, or a negative exponent, reads as zero.
          if (any_nonzero && positive_exp)
            fail_here(msg::kNumberOutOfRange);
          exp_overflow = true;
        }
      }
    }
    // Such a number is a zero with the sign read: "0e99999999999" and "1e-99999999999" both give
    // 0.0.
    if (exp_overflow) {
      Number n{Number::Float};
      n.f = positive ? 0.0 : -0.0;
      return n;
    }
    is_float = true;
  }
  if (!is_float) {
    Number n{Number::Unsigned};
    if (positive) {
      n.u = significand;
      return n;
    }
    // Negative integers go down to -2^63. A magnitude of exactly 2^63 is given INT64_MIN directly,
    // because negating it as int64 cannot be done.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= kMinMagnitude) {
      n.kind = Number::Negative;
      n.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(significand);
      return n;
    }
    // "-0" and magnitudes beyond the signed range are doubles.
    n.kind = Number::Float;
    n.f = -static_cast<double>(significand);
    return n;
  }
  Number n{Number::Float};
  // Floats are parsed again from the source text by from_chars, which rounds correctly, instead of
  // being built from the significand.
  const char* b = text_.data() + start;
  const char* e = text_.data() + index_;
  if (*b == '-')
    ++b; // from_chars takes no sign of its own here; it is applied below
  double magnitude = 0;
  auto res = std::from_chars(b, e, magnitude, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: tell the two apart by the decimal magnitude.
    std::string_view t(b, static_cast<std::size_t>(e - b));
    auto e_at = t.find_first_of("eE");
    std::string_view mant = t.substr(0, e_at);
    long long exp = 0;
    if (e_at != std::string_view::npos) {
      std::string_view et = t.substr(e_at + 1);
      bool neg = !et.empty() && et.front() == '-';
      if (!et.empty() && (et.front() == '-' || et.front() == '+'))
        et.remove_prefix(1);
      std::from_chars(et.data(), et.data() + et.size(), exp);
      if (neg)
        exp = -exp;
    }
    // Worked cases. "9e308" has 1 integer digit, lead 0 and exp 308; 1+308 > 0, so it is out of
    // range. "0.001e-400" has 1 integer digit, lead 3 and exp -400; 1-3-400 <= 0, so it reads as
    // zero.
    auto dot = mant.find('.');
    long long int_digits =
        static_cast<long long>(dot == std::string_view::npos ? mant.size() : dot);
    auto nz = mant.find_first_not_of("0.");
    long long lead = nz == std::string_view::npos ? 0 : static_cast<long long>(nz);
    if (dot != std::string_view::npos && nz != std::string_view::npos && nz > dot)
      --lead;
    if (int_digits - lead + exp > 0)
      fail_here(msg::kNumberOutOfRange);
    magnitude = 0;
  }
  if (std::isinf(magnitude))
    fail_here(msg::kNumberOutOfRange);
  n.f = positive ? magnitude : -magnitude;
  return n;
}

// Expects a string at the next non-blank byte; any other value is named and reported through
// fail_invalid_type.
std::string TextReader::read_string(std::string_view expected) {
  auto c = skip_whitespace();
  if (!c)
    fail_peek(msg::kEofValue);
  if (*c != '"')
    fail_invalid_type(expected);
  eat();
  return read_string_body();
}

// Accepts only a non-negative integer no greater than max. A negative integer, or one above max,
// is an invalid value. A float, including "-0" and "1.0", is an invalid type. For example, with
// max 255, "300" gives "invalid value: integer `300`, expected ...".
std::uint64_t TextReader::read_unsigned(std::uint64_t max, std::string_view expected) {
  auto c = skip_whitespace();
  if (!c)
    fail_peek(msg::kEofValue);
  Number n{Number::Unsigned};
  if (*c == '-') {
    auto start = index_;
    eat();
    n = read_number(false, start);
  } else if (is_digit(*c)) {
    n = read_number(true, index_);
  } else {
    fail_invalid_type(expected);
  }
  switch (n.kind) {
  case Number::Unsigned:
    if (n.u > max)
      fail_here(invalid_value(describe_number(n), expected));
    return n.u;
  case Number::Negative:
    fail_here(invalid_value(describe_number(n), expected));
  case Number::Float:
    fail_here(invalid_type(describe_number(n), expected));
  }
  return 0;
}

bool TextReader::read_bool(std::string_view expected) {
  auto c = skip_whitespace();
  if (!c)
    fail_peek(msg::kEofValue);
  if (*c == 't') {
    eat();
    read_ident("rue");
    return true;
  }
  if (*c == 'f') {
    eat();
    read_ident("alse");
    return false;
  }
  fail_invalid_type(expected);
}

// Consumes exactly four bytes even when one of them is not hex, so the error lands after all four.
// With fewer than four bytes left it moves to the end and reports an unterminated string.
std::uint16_t TextReader::read_hex4() {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    fail_here(msg::kEofString);
  }
  std::uint16_t n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    char c = text_[index_ + static_cast<std::size_t>(k)];
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0)
      ok = false;
    n = static_cast<std::uint16_t>((n << 4) | (v & 0xF));
  }
  index_ += 4;
  if (!ok)
    fail_here(msg::kInvalidEscape);
  return n;
}

void TextReader::read_escape(std::string& out) {
  auto c = next();
  if (!c)
    fail_here(msg::kEofString);
  switch (*c) {
  case '"':
    out += '"';
    return;
  case '\\':
    out += '\\';
    return;
  case '/':
    out += '/';
    return;
  case 'b':
    out += '\b';
    return;
  case 'f':
    out += '\f';
    return;
  case 'n':
    out += '\n';
    return;
  case 'r':
    out += '\r';
    return;
  case 't':
    out += '\t';
    return;
  case 'u':
    break;
  default:
    fail_here(msg::kInvalidEscape);
  }
  // A trailing surrogate on its own is rejected, and a non-surrogate is written as UTF-8 at once.
  std::uint32_t n = read_hex4();
  if (n >= 0xDC00 && n <= 0xDFFF)
    fail_here(msg::kLoneSurrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return;
  }
  // A leading surrogate must be followed at once by the escape of its trailing half.
  for (char expected : {'\\', 'u'}) {
    auto p = peek();
    if (!p)
      fail_here(msg::kEofString);
    eat();
    if (*p != expected)
      fail_here(msg::kUnexpectedEndOfHexEscape);
  }
  std::uint32_t n2 = read_hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF)
    fail_here(msg::kLoneSurrogate);
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
}

// Expects the opening quote to be consumed already. It appends each run of plain bytes in one
// step, stopping at a quote, a backslash or a control byte. Escapes are decoded into out, and
// copying resumes after them.
std::string TextReader::read_string_body() {
  std::string out;
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      auto b = static_cast<unsigned char>(text_[index_]);
      if (b == '"' || b == '\\' || b < 0x20)
        break;
      ++index_;
    }
    // Reaching the end of the text before a closing quote is kEofString.
    if (index_ == text_.size())
      fail_here(msg::kEofString);
    char b = text_[index_];
    out.append(text_.substr(start, index_ - start));
    if (b == '"') {
      ++index_;
      return out;
    }
    ++index_;
    if (b != '\\')
      fail_here(msg::kControlCharacter);
    read_escape(out);
    start = index_;
  }
}

void TextReader::skip_string_body() {
  for (;;) {
    while (index_ < text_.size()) {
      auto b = static_cast<unsigned char>(text_[index_]);
      if (b == '"' || b == '\\' || b < 0x20)
        break;
      ++index_;
    }
    if (index_ == text_.size())
      fail_here(msg::kEofString);
    char b = text_[index_];
    if (b == '"') {
      ++index_;
      return;
    }
    // Unlike a string that is kept, a skipped one reports a control character before it.
    if (b != '\\')
      fail_here(msg::kControlCharacter);
    ++index_;
    auto c = next();
    if (!c)
      fail_here(msg::kEofString);
    switch (*c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      break;
    case 'u':
      read_hex4();
      break; // a skipped string's surrogates are not checked
    default:
      fail_here(msg::kInvalidEscape);
    }
  }
}

// Checks a number without building its value. The grammar is the same as read_number, but there is
// no range check, so "1e99999" skips without error.
void TextReader::skip_integer() {
  auto c = next().value_or('\0');
  if (c == '0') {
    if (auto p = peek(); p && is_digit(*p))
      fail_peek(msg::kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (auto p = peek()) {
      if (!is_digit(*p))
        break;
      eat();
    }
  } else {
    fail_here(msg::kInvalidNumber);
  }
  if (auto p = peek(); p == '.')
    skip_decimal();
  else if (p == 'e' || p == 'E')
    skip_exponent();
}

void TextReader::skip_decimal() {
  eat();
  bool digits = false;
  while (auto p = peek()) {
    if (!is_digit(*p))
      break;
    eat();
    digits = true;
  }
  if (!digits)
    fail_peek(msg::kInvalidNumber);
  if (auto p = peek(); p == 'e' || p == 'E')
    skip_exponent();
}

void TextReader::skip_exponent() {
  eat();
  if (auto p = peek(); p == '+' || p == '-')
    eat();
  if (auto c = next().value_or('\0'); !is_digit(c))
    fail_here(msg::kInvalidNumber);
  while (auto p = peek()) {
    if (!is_digit(*p))
      break;
    eat();
  }
}

void TextReader::skip_value() {
  // Iterative, so that deep nesting in a skipped value cannot exhaust the stack.
  std::string open; // the enclosing '[' and '{' of the value being skipped
  std::optional<char> enclosing;
  for (;;) {
    auto peeked = skip_whitespace();
    if (!peeked)
      fail_peek(msg::kEofValue);
    std::optional<char> frame;
    switch (*peeked) {
    case 'n':
      eat();
      read_ident("ull");
      break;
    case 't':
      eat();
      read_ident("rue");
      break;
    case 'f':
      eat();
      read_ident("alse");
      break;
    case '-':
      eat();
      skip_integer();
      break;
    case '"':
      eat();
      skip_string_body();
      break;
    case '[':
    case '{':
      if (enclosing)
        open += *enclosing;
      enclosing.reset();
      eat();
      frame = *peeked;
      break;
    default:
      if (is_digit(*peeked)) {
        skip_integer();
        break;
      }
      fail_peek(msg::kExpectedValue);
    }
    bool accept_comma;
    char current;
    if (frame) {
      accept_comma = false;
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!open.empty()) {
      accept_comma = true;
      current = open.back();
      open.pop_back();
    } else {
      return;
    }
    // A comma ends this loop so the next element is read. A closing bracket pops to the outer
    // container and loops again. Any other byte right after an opening means the first element
    // follows. For "[]" the first pass sees ']' with accept_comma false and closes at once.
    for (;;) {
      auto c = skip_whitespace();
      if (!c)
        fail_peek(current == '[' ? msg::kEofList : msg::kEofObject);
      if (*c == ',' && accept_comma) {
        eat();
        break;
      }
      bool closes = (*c == ']' && current == '[') || (*c == '}' && current == '{');
      if (!closes) {
        if (accept_comma)
          fail_peek(current == '[' ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd);
        break;
      }
      eat();
      if (open.empty())
        return;
      current = open.back();
      open.pop_back();
      accept_comma = true;
    }
    // In an object each element begins with a key and a ':', and the outer loop then reads the
    // value.
    if (current == '{') {
      auto c = skip_whitespace();
      if (!c)
        fail_peek(msg::kEofObject);
      if (*c != '"')
        fail_peek(msg::kKeyMustBeString);
      eat();
      skip_string_body();
      c = skip_whitespace();
      if (!c)
        fail_peek(msg::kEofObject);
      if (*c != ':')
        fail_peek(msg::kExpectedColon);
      eat();
    }
    enclosing = current;
  }
}

// Call with first set to true before a sequence's first element. It returns false at ']' without
// consuming it, which end_seq then does. A comma followed by ']' is reported as kTrailingComma.
bool TextReader::next_element(bool& first) {
  auto c = skip_whitespace();
  if (!c)
    fail_peek(msg::kEofList);
  if (*c == ']')
    return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',')
    fail_peek(msg::kExpectedListCommaOrEnd);
  eat();
  auto d = skip_whitespace();
  if (!d)
    fail_peek(msg::kEofValue);
  if (*d == ']')
    fail_peek(msg::kTrailingComma);
  return true;
}

// After the last element a comma followed by ']' is a trailing comma; any other byte is trailing
// characters.
void TextReader::end_seq() {
  auto c = skip_whitespace();
  if (!c)
    fail_peek(msg::kEofList);
  if (*c == ']') {
    eat();
    return;
  }
  if (*c == ',') {
    eat();
    fail_peek(skip_whitespace() == ']' ? msg::kTrailingComma : msg::kTrailingCharacters);
  }
  fail_peek(msg::kTrailingCharacters);
}

// After an element that failed, moves past a closing ']' or a separating comma, so the reader
// rests on the next element or after the sequence. Any other byte is left where it is.
void TextReader::settle_seq_after_fault() {
  auto c = skip_whitespace();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    skip_whitespace();
  }
}

// Returns the next key with the cursor after its closing quote, or nullopt at '}', which is not
// consumed. A comma before the first key, as in "{,", is reported as a key that is not a string.
std::optional<std::string> TextReader::next_key(bool& first) {
  auto c = skip_whitespace();
  if (!c)
    fail_peek(msg::kEofObject);
  if (*c == '}')
    return std::nullopt;
  if (*c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (first) {
    first = false;
  } else {
    fail_peek(msg::kExpectedObjectCommaOrEnd);
  }
  if (!c)
    fail_peek(msg::kEofValue);
  if (*c == '"') {
    eat();
    return read_string_body();
  }
  // A comma directly before '}' is a trailing comma.
  if (*c == '}')
    fail_peek(msg::kTrailingComma);
  fail_peek(msg::kKeyMustBeString);
}

void TextReader::read_colon() {
  auto c = skip_whitespace();
  if (!c)
    fail_peek(msg::kEofObject);
  if (*c != ':')
    fail_peek(msg::kExpectedColon);
  eat();
}

void TextReader::end_map() {
  auto c = skip_whitespace();
  if (!c)
    fail_peek(msg::kEofObject);
  if (*c == '}') {
    eat();
    return;
  }
  fail_peek(*c == ',' ? msg::kTrailingComma : msg::kTrailingCharacters);
}

// Consumes only a closing '}' and leaves any other byte in place.
void TextReader::settle_map_after_fault() {
  if (skip_whitespace() == '}')
    eat();
}

// After the top-level value only whitespace may remain.
void TextReader::end() {
  if (skip_whitespace())
    fail_peek(msg::kTrailingCharacters);
}

// ---- Whole texts through nlohmann's reader ------------------------------------------------------

nlohmann::json parse_whole(WholeText& text) {
  // Hands the whole text to nlohmann's parser through WholeText's iterators. Failures arrive as
  // nlohmann exceptions, and WholeText::error_text turns them into the message text.
  return nlohmann::json::parse(text.begin(), text.end());
}

} // namespace qlm::json
