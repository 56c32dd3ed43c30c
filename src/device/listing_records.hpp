#pragma once
// The one reading of a listing's values into records, shared by its two readers: each hands it
// the same values in the same order, so the two can only differ in speed. Inline throughout, as
// the quick reader calls it for every value of a large listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/remote_listing.hpp"
#include "support/result.hpp"

namespace qlm::listing {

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

} // namespace qlm::listing
