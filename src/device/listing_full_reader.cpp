// The full reader of a listing: nlohmann's JSON reader, event by event.
#include "device/listing_full_reader.hpp"

#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"

namespace qlm::listing {

namespace {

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

} // namespace

Result<void> read_fully(std::string_view body_text, ListingRecords& records) {
  json::WholeText whole(body_text);
  FullReader reader(records, whole);
  json::sax_parse_whole(whole, &reader);
  if (reader.syntax_error)
    return err(std::move(*reader.syntax_error));
  return {};
}

} // namespace qlm::listing
