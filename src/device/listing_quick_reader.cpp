// The quick reader and the records it fills share this translation unit through the records'
// inline header: the reader calls them for every value, and the calls must stay inlined.
#include "device/listing_quick_reader.hpp"
#include "support/text.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qlm::listing {

namespace {

class QuickReader {
public:
  QuickReader(std::string_view text, ListingRecords& records) : text_(text), records_(records) {}

  QuickOutcome read() {
    std::vector<Container> open; // the containers open at this point, innermost last
    auto closing = [](Container c) { return c == Container::object ? '}' : ']'; };
    skip_space();
    for (;;) {
      // A value.
      if (at_end())
        return QuickOutcome::unsure;
      const char c = text_[pos_];
      if (c == '{' || c == '[') {
        ++pos_;
        const Container container = c == '{' ? Container::object : Container::array;
        records_.open(container);
        skip_space();
        if (!at_end() && text_[pos_] == closing(container)) {
          ++pos_;
          records_.close();
        } else {
          open.push_back(container);
          if (container == Container::object && !key())
            return QuickOutcome::unsure;
          continue;
        }
      } else if (!scalar()) {
        return QuickOutcome::unsure;
      }
      // After a value: the next one, the end of its container, or the end of the text.
      for (;;) {
        skip_space();
        if (open.empty())
          return at_end() ? QuickOutcome::read : QuickOutcome::unsure;
        if (at_end())
          return QuickOutcome::unsure;
        const char next = text_[pos_++];
        if (next == ',') {
          skip_space();
          if (open.back() == Container::object && !key())
            return QuickOutcome::unsure;
          break;
        }
        if (next != closing(open.back()))
          return QuickOutcome::unsure;
        open.pop_back();
        records_.close();
      }
    }
  }

private:
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' ||
                         text_[pos_] == '\t'))
      ++pos_;
  }

  // `"name"` and its colon.
  bool key() {
    std::string_view name;
    if (at_end() || text_[pos_] != '"' || !string(name))
      return false;
    records_.key(name);
    skip_space();
    if (at_end() || text_[pos_] != ':')
      return false;
    ++pos_;
    skip_space();
    return true;
  }

  bool scalar() {
    const char c = text_[pos_];
    if (c == '"') {
      std::string_view value;
      if (!string(value))
        return false;
      records_.scalar({Kind::text, value, 0});
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9'))
      return number();
    for (auto [word, kind] : {std::pair{std::string_view("true"), Kind::truth},
                              std::pair{std::string_view("false"), Kind::other},
                              std::pair{std::string_view("null"), Kind::other}}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        records_.scalar({kind, {}, 0});
        return true;
      }
    }
    return false;
  }

  // The JSON number grammar; only a whole number without a sign that fits 64 bits is unsigned
  // (the full reader makes every other number a signed or a floating one). The full reader fails
  // a number too large for a double ("number overflow"): one that could be is left to it.
  bool number() {
    auto digit = [&] { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    const bool negative = text_[pos_] == '-';
    if (negative)
      ++pos_;
    if (!digit())
      return false;
    const std::size_t digits_from = pos_;
    if (text_[pos_] == '0') {
      ++pos_;
      if (digit())
        return false;
    } else {
      while (digit())
        ++pos_;
    }
    const std::string_view digits = text_.substr(digits_from, pos_ - digits_from);
    bool whole = true;
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      if (!digit())
        return false;
      while (digit())
        ++pos_;
      whole = false;
    }
    // Powers of ten a double holds with room to spare (its largest is about 1.8e308).
    constexpr std::uint64_t kSafeDecimalDigits = 300;
    std::uint64_t magnitude_digits = digits.size();
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      const bool lowers = !at_end() && text_[pos_] == '-';
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-'))
        ++pos_;
      if (!digit())
        return false;
      std::uint64_t exponent = 0;
      for (; digit(); ++pos_)
        exponent = std::min<std::uint64_t>(exponent * 10 + (text_[pos_] - '0'), 1'000'000);
      if (!lowers)
        magnitude_digits += exponent;
      whole = false;
    }
    if (magnitude_digits > kSafeDecimalDigits)
      return false;
    std::uint64_t value = 0;
    bool fits = whole && !negative;
    for (std::size_t i = 0; fits && i < digits.size(); ++i) {
      const auto d = static_cast<std::uint64_t>(digits[i] - '0');
      fits = value <= (UINT64_MAX - d) / 10;
      value = value * 10 + d;
    }
    records_.scalar(fits ? ListingRecords::Value{Kind::unsigned_number, {}, value}
                         : ListingRecords::Value{});
    return true;
  }

  // Eight bytes at once: whether each is printable ASCII other than '"' and '\\' (false alarms
  // are allowed: the bytes are then looked at one by one).
  static bool plain_word(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto has_zero_byte = [&](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const std::uint64_t special = (w & kHighs) | has_zero_byte(w ^ (kOnes * '"')) |
                                  has_zero_byte(w ^ (kOnes * '\\')) |
                                  ((w - kOnes * 0x20) & ~w & kHighs);
    return special == 0;
  }

  // A string from its opening quote. `out` views the text itself, or the scratch buffer once an
  // escape has been undone.
  bool string(std::string_view& out) {
    ++pos_;
    const std::size_t from = pos_;
    bool escaped = false;
    while (!at_end()) {
      const std::size_t run_from = pos_;
      for (std::uint64_t w = 0; text_.size() - pos_ >= sizeof w; pos_ += sizeof w) {
        std::memcpy(&w, text_.data() + pos_, sizeof w);
        if (!plain_word(w))
          break;
      }
      if (escaped)
        scratch_.append(text_.substr(run_from, pos_ - run_from));
      if (at_end())
        break;
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"') {
        if (!escaped)
          out = text_.substr(from, pos_ - from);
        else
          out = scratch_;
        ++pos_;
        return true;
      }
      if (b < 0x20)
        return false;
      if (b == '\\') {
        if (!escaped) {
          scratch_.assign(text_.substr(from, pos_ - from));
          escaped = true;
        }
        if (!unescape())
          return false;
        continue;
      }
      const std::size_t length = b < 0x80 ? 1 : utf8_sequence(pos_);
      if (length == 0)
        return false;
      if (escaped)
        scratch_.append(text_.substr(pos_, length));
      pos_ += length;
    }
    return false;
  }

  // The length of the valid UTF-8 sequence at `at` (RFC 3629, as the full reader checks it), or
  // 0.
  std::size_t utf8_sequence(std::size_t at) const {
    auto byte = [&](std::size_t i) {
      return at + i < text_.size() ? static_cast<unsigned char>(text_[at + i]) : 0u;
    };
    const unsigned b0 = byte(0);
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    if (in(b0, 0xC2, 0xDF))
      return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
      const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
      return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
      const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // One escape from its backslash, appended to the scratch buffer.
  bool unescape() {
    ++pos_;
    if (at_end())
      return false;
    const char c = text_[pos_++];
    switch (c) {
    case '"':
    case '\\':
    case '/':
      scratch_ += c;
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
    }
    std::uint32_t unit = 0;
    if (!hex4(unit))
      return false;
    std::uint32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs its low one right after it.
      std::uint32_t low = 0;
      if (text_.substr(pos_, 2) != "\\u")
        return false;
      pos_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    qlm::append_utf8(scratch_, static_cast<char32_t>(code));
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (text_.size() - pos_ < 4)
      return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_digit_value(text_[pos_++]);
      if (v < 0)
        return false;
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  ListingRecords& records_;
};

} // namespace

QuickOutcome read_quickly(std::string_view body_text, ListingRecords& records) {
  return QuickReader(body_text, records).read();
}

} // namespace qlm::listing
