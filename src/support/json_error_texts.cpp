// The reader's messages: how found values are named and quoted, and where a fault is placed.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/json_reader.hpp"
#include "support/text.hpp"

namespace qlm::json {

// ---- Texts -------------------------------------------------------------------------------------

std::string format_float(double value) {
  // Non-finite values get fixed names before any digit layout is tried.
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value < 0 ? "-inf" : "inf";
  // The sign comes from signbit, so -0.0 prints as "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0)
    return out + "0.0";
  // The shortest round-trip digits, then laid out by the magnitude rule of the reader's own
  // float printer (plain up to 16 integer digits or 5 leading zeros, exponent form beyond).
  char buf[64];
  // to_chars without a precision gives the shortest digits that read back to the same double, for
  // example 1234.5 becomes "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.')
      digits += c;
  int exp10 = 0;
  std::string_view e_text = sci.substr(e_at + 1);
  if (!e_text.empty() && e_text.front() == '+')
    e_text.remove_prefix(1);
  std::from_chars(e_text.data(), e_text.data() + e_text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // Worked cases. 1234.5 has digits "12345", exp10 3, kk 4 and k -1, so the second branch prints
  // "1234.5". 0.00012 has kk -3, so the third branch prints "0.00012". 1e20 has kk 21, which is
  // above 16, so it prints "1e20".
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length; // value = digits * 10^k
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

// Decides whether debug_quoted shows a character as it is. Separators other than the plain blank,
// controls, format and private-use characters, surrogates, unassigned code points and grapheme
// extenders are escaped instead.
bool printable(UChar32 c) {
  if (c == ' ')
    return true;
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))
    return false;
  switch (u_charType(c)) {
  case U_SPACE_SEPARATOR:
  case U_LINE_SEPARATOR:
  case U_PARAGRAPH_SEPARATOR:
  case U_CONTROL_CHAR:
  case U_FORMAT_CHAR:
  case U_SURROGATE:
  case U_PRIVATE_USE_CHAR:
  case U_UNASSIGNED:
    return false;
  default:
    return true;
  }
}

} // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one code point, or past one ill-formed sequence, and sets c negative in
    // the second case.
    U8_NEXT(s, i, n, c);
    if (c < 0)
      c = 0xFFFD; // a stray byte reads as the replacement character
    switch (c) {
    case 0:
      out += "\\0";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '\r':
      out += "\\r";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '"':
      out += "\\\"";
      continue;
    default:
      break;
    }
    if (printable(c)) {
      // A valid character is copied as its own bytes. An ill-formed sequence is written as a real
      // U+FFFD instead of its raw bytes, so the output stays well-formed UTF-8.
      if (s[start] < 0x80 || c != 0xFFFD)
        out.append(text.substr(start, i - start));
      else
        append_utf8(out, 0xFFFD);
    } else {
      char hex[16];
      auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(hex, r.ptr);
      out += '}';
    }
  }
  out += '"';
  return out;
}

// Names a parsed value the way the reader's messages do, with scalars in backticks. For example,
// 3.0 becomes "floating point `3.0`" and "a" becomes "string \"a\"".
std::string describe(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
  case T::null:
    return "null";
  case T::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case T::number_unsigned:
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  case T::number_integer:
    return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
  case T::number_float:
    return "floating point `" + format_float(value.get<double>()) + "`";
  case T::string:
    return "string " + debug_quoted(value.get_ref<const std::string&>());
  case T::array:
    return "sequence";
  case T::object:
    return "map";
  case T::binary:
    return "byte array";
  // A discarded value is also named null.
  case T::discarded:
    return "null";
  }
  return "null";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}
std::string duplicate_field(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

// ---- Positions ---------------------------------------------------------------------------------

ReadError::ReadError(std::string message, std::size_t line, std::size_t column)
    : message_(std::move(message)), line_(line), column_(column) {
  text_ = message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

void TextReader::position_of(std::size_t i, std::size_t& line, std::size_t& column) const {
  std::size_t line_start = 0;
  line = 1;
  for (std::size_t k = 0; k < i; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  column = i - line_start;
}

void TextReader::fail_here(std::string_view message) const {
  std::size_t line, column;
  position_of(index_, line, column);
  throw ReadError(std::string(message), line, column);
}

// Reports one byte past the cursor, clamped to the text length, so a byte peeked at offset 4 on
// the first line shows column 5.
void TextReader::fail_peek(std::string_view message) const {
  std::size_t line, column;
  position_of(std::min(text_.size(), index_ + 1), line, column);
  throw ReadError(std::string(message), line, column);
}

std::string TextReader::describe_number(const Number& n) const {
  switch (n.kind) {
  case Number::Unsigned:
    return "integer `" + std::to_string(n.u) + "`";
  case Number::Negative:
    return "integer `" + std::to_string(n.i) + "`";
  case Number::Float:
    return "floating point `" + format_float(n.f) + "`";
  }
  return {};
}

// Removes nlohmann's leading bracketed identifier up to "] ", so only the parser's own message is
// kept.
std::string WholeText::error_text(const nlohmann::json::exception& e) const {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    if (auto close = text.find("] "); close != std::string::npos)
      text.erase(0, close + 2);
  }
  // The reader stops at the stand-in, so it is the last byte it quotes as read.
  if (state_.stood_in_for_nul) {
    // rfind changes only the last occurrence, which is the byte the reader stopped at.
    constexpr std::string_view kStandIn = "<U+0001>", kNul = "<U+0000>";
    if (auto at = text.rfind(kStandIn); at != std::string::npos)
      text.replace(at, kStandIn.size(), kNul);
  }
  return text;
}

// Reads the offending value far enough to name it, then throws invalid_type at the cursor after
// it. Containers are named but not consumed. A byte that starts no value throws kExpectedValue
// instead.
void TextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  char c = peek().value_or('\0');
  switch (c) {
  case 'n':
    eat();
    read_ident("ull");
    found = "null";
    break;
  case 't':
    eat();
    read_ident("rue");
    found = "boolean `true`";
    break;
  case 'f':
    eat();
    read_ident("alse");
    found = "boolean `false`";
    break;
  case '-': {
    auto start = index_;
    eat();
    found = describe_number(read_number(false, start));
    break;
  }
  case '"':
    eat();
    found = "string " + debug_quoted(read_string_body());
    break;
  case '[':
    found = "sequence";
    break;
  case '{':
    found = "map";
    break;
  default:
    if (is_digit(c)) {
      found = describe_number(read_number(true, index_));
      break;
    }
    fail_peek(msg::kExpectedValue);
  }
  fail_here(invalid_type(found, expected));
}

} // namespace qlm::json
