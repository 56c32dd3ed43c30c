// Reading a device's folder listing into records, without a document tree of it.
#include "device/remote_listing.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"

namespace qlm {

namespace {

// A listing is read straight into records, value by value: a document tree of it would take
// many times the listing's own size (a 50 MiB listing took over a gigabyte as a tree).
//
// The outcome is the one a whole-document reading gives: the syntax of the whole text is judged
// first (its error wins over any other); then a top level that is not an object, or an "items"
// that is not an array, is "Invalid response format"; then the first bad item decides ("Missing
// name", "Missing path"), the sound items before it having gone to the sink. A key given twice
// counts with its last value, as in a document tree, for "items" and for an item's fields alike.
class ListingRecords {
public:
  explicit ListingRecords(ListingSink& sink) : sink_(sink) {}

  enum class Container { object, array };
  enum class Kind { other, text, truth, unsigned_number };
  struct Value {
    Kind kind = Kind::other;
    std::string_view text;    // for Kind::text
    std::uint64_t number = 0; // for Kind::unsigned_number
  };

  // A value the listing does not look into: a scalar is dropped, a container is skipped whole.
  void scalar(const Value& value) {
    if (skipping_ > 0)
      return;
    switch (level_) {
    case Level::document:
      top_ = Top::other;
      break;
    case Level::top_object:
      if (top_key_ == TopKey::items)
        start_items(Items::other);
      break;
    case Level::items:
      bad_item("Missing name");
      break;
    case Level::item:
      set_field(value);
      break;
    }
  }

  void key(std::string_view name) {
    if (skipping_ > 0)
      return;
    if (level_ == Level::top_object)
      top_key_ = name == "items" ? TopKey::items : TopKey::other;
    else if (level_ == Level::item)
      field_ = name == "name"          ? Field::name
               : name == "path"        ? Field::path
               : name == "isDirectory" ? Field::is_dir
               : name == "size"        ? Field::size
                                       : Field::other;
  }

  void open(Container container) {
    if (skipping_ > 0) {
      ++skipping_;
      return;
    }
    switch (level_) {
    case Level::document:
      top_ = container == Container::object ? Top::object : Top::other;
      if (container == Container::object)
        level_ = Level::top_object;
      else
        skipping_ = 1;
      return;
    case Level::top_object:
      if (top_key_ == TopKey::items && container == Container::array) {
        start_items(Items::array);
        level_ = Level::items;
        return;
      }
      if (top_key_ == TopKey::items)
        start_items(Items::other);
      skipping_ = 1;
      return;
    case Level::items:
      if (container == Container::object) {
        item_.clear();
        level_ = Level::item;
        return;
      }
      bad_item("Missing name");
      skipping_ = 1;
      return;
    case Level::item:
      set_field({});
      skipping_ = 1;
      return;
    }
  }

  void close() {
    if (skipping_ > 0) {
      --skipping_;
      return;
    }
    switch (level_) {
    case Level::document:
      break;
    case Level::top_object:
      level_ = Level::document;
      break;
    case Level::items:
      level_ = Level::top_object;
      break;
    case Level::item:
      level_ = Level::items;
      if (item_error_)
        break; // the listing ends at its first bad item
      if (!item_.has_name)
        bad_item("Missing name");
      else if (!item_.has_path)
        bad_item("Missing path");
      else
        item_error_ = sink_.item({item_.path, item_.name, item_.size, item_.is_dir == Kind::truth});
      break;
    }
  }

  // Only once the whole text has been read without a syntax error.
  Result<std::optional<std::string>> outcome() && {
    if (top_ != Top::object || items_ != Items::array)
      return err("Invalid response format");
    return std::move(item_error_);
  }

private:
  // Where the reader stands: which container is open, or none yet.
  enum class Level { document, top_object, items, item };
  enum class Top { none, object, other };
  enum class TopKey { other, items };
  enum class Items { absent, array, other };
  enum class Field { other, name, path, is_dir, size };

  // The item being read. Its texts keep their room from item to item.
  struct Item {
    std::string name, path;
    bool has_name = false, has_path = false;
    std::uint64_t size = 0;
    Kind is_dir = Kind::other;
    void clear() {
      has_name = has_path = false;
      size = 0;
      is_dir = Kind::other;
    }
  };

  // A later "items" replaces an earlier one, as the later key would in a document tree.
  void start_items(Items kind) {
    items_ = kind;
    sink_.restart();
    item_error_.reset();
  }

  void bad_item(const char* error) {
    if (!item_error_)
      item_error_ = error;
  }

  // Each field keeps its last value; one of the wrong type counts as none.
  void set_field(const Value& value) {
    auto keep_text = [&](std::string& field, bool& has) {
      has = value.kind == Kind::text;
      if (has)
        field.assign(value.text);
    };
    switch (field_) {
    case Field::name:
      keep_text(item_.name, item_.has_name);
      break;
    case Field::path:
      keep_text(item_.path, item_.has_path);
      break;
    case Field::is_dir:
      item_.is_dir = value.kind;
      break;
    case Field::size:
      item_.size = value.kind == Kind::unsigned_number ? value.number : 0;
      break;
    case Field::other:
      break;
    }
  }

  Level level_ = Level::document;
  std::size_t skipping_ = 0; // containers open inside a skipped value
  Top top_ = Top::none;
  TopKey top_key_ = TopKey::other;
  Items items_ = Items::absent;
  Field field_ = Field::other;
  Item item_;
  ListingSink& sink_;
  std::optional<std::string> item_error_;
};

using Kind = ListingRecords::Kind;
using Container = ListingRecords::Container;

// The full JSON reader (nlohmann's, event by event): every text, and the error texts.
class FullReader final : public nlohmann::json::json_sax_t {
public:
  FullReader(ListingRecords& records, const json::WholeText& text)
      : records_(records), text_(text) {}

  bool null() override { return scalar({}); }
  bool boolean(bool value) override { return scalar({value ? Kind::truth : Kind::other, {}, 0}); }
  bool number_integer(number_integer_t) override { return scalar({}); }
  bool number_unsigned(number_unsigned_t value) override {
    // Only a whole non-negative number counts as a size; nlohmann reads those as unsigned, and a
    // fraction, an exponent or a value beyond 64 bits as a float.
    return scalar({Kind::unsigned_number, {}, value});
  }
  bool number_float(number_float_t, const string_t&) override { return scalar({}); }
  bool binary(binary_t&) override { return scalar({}); }
  bool string(string_t& value) override { return scalar({Kind::text, value, 0}); }
  bool key(string_t& name) override {
    records_.key(name);
    return true;
  }
  bool start_object(std::size_t) override { return open(Container::object); }
  bool start_array(std::size_t) override { return open(Container::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax_error = text_.error_text(e);
    return false;
  }

  std::optional<std::string> syntax_error;

private:
  bool scalar(const ListingRecords::Value& value) {
    records_.scalar(value);
    return true;
  }
  bool open(Container container) {
    records_.open(container);
    return true;
  }
  bool close() {
    records_.close();
    return true;
  }
  ListingRecords& records_;
  const json::WholeText& text_;
};

// The quick reader: one pass over the text with no copy of what needs none, several times the
// full reader's speed on a large listing. It hands the same values to the records in the same
// order as the full reader would, and gives up (`unsure`) at anything that is not plainly valid
// JSON, at the first such byte: the full reader then reads the whole text again and has the
// last word, errors and their texts included.
enum class QuickOutcome { read, unsure };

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
    append_utf8(code);
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (text_.size() - pos_ < 4)
      return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      const int v = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      if (v < 0)
        return false;
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  void append_utf8(std::uint32_t cp) {
    auto put = [&](std::uint32_t b) { scratch_ += static_cast<char>(b); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  ListingRecords& records_;
};

} // namespace

Result<std::optional<std::string>> read_remote_listing(std::string_view body_text,
                                                       ListingSink& sink, ListingScan scan) {
  if (scan == ListingScan::quick) {
    ListingRecords records(sink);
    if (QuickReader(body_text, records).read() == QuickOutcome::read)
      return std::move(records).outcome();
    sink.restart(); // the full reader reads it all again
  }
  ListingRecords records(sink);
  json::WholeText whole(body_text);
  FullReader reader(records, whole);
  json::sax_parse_whole(whole, &reader);
  if (reader.syntax_error)
    return err(std::move(*reader.syntax_error));
  return std::move(records).outcome();
}

Result<std::vector<RemoteFileEntry>> parse_remote_listing(std::string_view body_text,
                                                          ListingScan scan) {
  struct Collect final : ListingSink {
    std::vector<RemoteFileEntry> entries;
    std::optional<std::string> item(const ListedItem& i) override {
      entries.push_back({std::string(i.path), std::string(i.name), i.size, i.is_dir});
      return std::nullopt;
    }
    void restart() override { entries.clear(); }
  } collect;
  QLM_TRY_ASSIGN(auto item_error, read_remote_listing(body_text, collect, scan));
  if (item_error)
    return err(std::move(*item_error));
  return std::move(collect.entries);
}

} // namespace qlm
