/*
 * Reads lists of paired-device records either from the store's JSON text or from an already parsed
 * nlohmann value. Both paths accept a record as an object keyed by the seven field names or as an
 * array of the seven values in kFields order, and stop at the first problem. The text path streams
 * through json::TextReader, whose fail calls throw a json::ReadError that only
 * read_paired_devices_text catches. The value path returns its errors up through Result.
 */
#include "store/paired_records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/json_reader.hpp"

namespace qlm {

namespace {

// The order here is the order of the array form, and kPortField, kIsTvField and text_field must
// agree with it.
constexpr std::array<std::string_view, 7> kFields = {
    "ip", "id", "name", "port", "is_tv", "auth_token", "cert_fingerprint"};
// Descriptions of what was expected, carried into the error messages.
constexpr std::string_view kRecord = "struct PairedDeviceConfig";
constexpr std::string_view kRecordArray = "struct PairedDeviceConfig with 7 elements";
constexpr std::string_view kList = "a sequence";
constexpr std::string_view kText = "a string";
constexpr std::string_view kBool = "a boolean";
constexpr std::string_view kPort = "u16";
constexpr std::size_t kPortField = 3;
constexpr std::size_t kIsTvField = 4;

int field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i] == key)
      return static_cast<int>(i);
  return -1;
}

// Covers the five string fields; indices 3 and 4 give null, and the callers route those to the
// port and boolean readers first.
std::string* text_field(PairedDeviceConfig& d, std::size_t i) {
  switch (i) {
  case 0:
    return &d.ip;
  case 1:
    return &d.id;
  case 2:
    return &d.name;
  case 5:
    return &d.auth_token;
  case 6:
    return &d.cert_fingerprint;
  default:
    return nullptr;
  }
}

// ---- From the file's text -------------------------------------------------------------------

void read_field(json::TextReader& r, PairedDeviceConfig& d, std::size_t i) {
  // The bound 65535 passed to read_unsigned matches the uint16_t the value is cast to.
  if (i == kPortField)
    d.port = static_cast<std::uint16_t>(r.read_unsigned(65535, kPort));
  else if (i == kIsTvField)
    d.is_tv = r.read_bool(kBool);
  else
    *text_field(d, i) = r.read_string(kText);
}

PairedDeviceConfig read_record(json::TextReader& r) {
  PairedDeviceConfig d;
  auto c = r.skip_whitespace();
  if (!c)
    r.fail_peek(json::msg::kEofValue);
  if (*c == '[') {
    r.eat();
    bool first = true;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!r.next_element(first)) {
        r.settle_seq_after_fault();
        // A short array reports how many values it had: three strings and then ']' report length
        // 3.
        r.fail_here(json::invalid_length(i, kRecordArray));
      }
      read_field(r, d, i);
    }
    // Values beyond the seventh are not read: closing the array reports them.
    r.end_seq();
    return d;
  }
  if (*c != '{')
    r.fail_invalid_type(kRecord);
  r.eat();
  std::array<bool, 7> seen{};
  bool first = true;
  while (auto key = r.next_key(first)) {
    int i = field_index(*key);
    // Unknown keys have their colon and value skipped, so extra fields are ignored.
    if (i < 0) {
      r.read_colon();
      r.skip_value();
      continue;
    }
    // A known field given twice fails, even when both values are valid.
    if (seen[static_cast<std::size_t>(i)]) {
      r.settle_map_after_fault();
      r.fail_here(json::duplicate_field(*key));
    }
    r.read_colon();
    read_field(r, d, static_cast<std::size_t>(i));
    seen[static_cast<std::size_t>(i)] = true;
  }
  // Missing fields are checked in kFields order, so a record lacking both "port" and "auth_token"
  // reports "port".
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i]) {
      r.settle_map_after_fault();
      r.fail_here(json::missing_field(kFields[i]));
    }
  }
  r.end_map();
  return d;
}

// ---- From a parsed value ---------------------------------------------------------------------

Result<void> take_field(const nlohmann::json& v, PairedDeviceConfig& d, std::size_t i) {
  if (i == kPortField) {
    // A float is the wrong type even when whole, so 8009.0 is rejected while 8009 is accepted.
    if (v.is_number_float())
      return err(json::invalid_type(json::describe(v), kPort));
    // Non-negative integers go through the range check; a negative integer such as -1 is a wrong
    // value, not a wrong type.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
      auto n = v.get<std::uint64_t>();
      if (n > 65535)
        return err(json::invalid_value(json::describe(v), kPort));
      d.port = static_cast<std::uint16_t>(n);
      return {};
    }
    if (v.is_number_integer())
      return err(json::invalid_value(json::describe(v), kPort));
    return err(json::invalid_type(json::describe(v), kPort));
  }
  if (i == kIsTvField) {
    if (!v.is_boolean())
      return err(json::invalid_type(json::describe(v), kBool));
    d.is_tv = v.get<bool>();
    return {};
  }
  if (!v.is_string())
    return err(json::invalid_type(json::describe(v), kText));
  *text_field(d, i) = v.get<std::string>();
  return {};
}

Result<PairedDeviceConfig> take_record(const nlohmann::json& v) {
  PairedDeviceConfig d;
  if (v.is_array()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (i >= v.size())
        return err(json::invalid_length(i, kRecordArray));
      if (auto r = take_field(v[i], d, i); !r)
        return err(r.error());
    }
    // The extra length is reported only after the first seven values have read cleanly, so a bad
    // field takes precedence.
    if (v.size() > kFields.size())
      return err(json::invalid_length(v.size(), "fewer elements in array"));
    return d;
  }
  if (!v.is_object())
    return err(json::invalid_type(json::describe(v), kRecord));
  // The keys come sorted (and each once), so they are examined in that order.
  std::array<bool, 7> seen{};
  // Because of that ordering, when both "port" and "is_tv" are bad, "is_tv" is the one reported;
  // unknown keys are skipped.
  for (const auto& [key, value] : v.items()) {
    int i = field_index(key);
    if (i < 0)
      continue;
    if (auto r = take_field(value, d, static_cast<std::size_t>(i)); !r)
      return err(r.error());
    seen[static_cast<std::size_t>(i)] = true;
  }
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i])
      return err(json::missing_field(kFields[i]));
  return d;
}

} // namespace

Result<std::vector<PairedDeviceConfig>> read_paired_devices_text(std::string_view text) {
  json::TextReader r(text);
  try {
    std::vector<PairedDeviceConfig> out;
    auto c = r.skip_whitespace();
    // Empty or all-whitespace text fails at once with the end-of-input message.
    if (!c)
      r.fail_peek(json::msg::kEofValue);
    if (*c != '[')
      r.fail_invalid_type(kList);
    r.eat();
    bool first = true;
    while (r.next_element(first))
      out.push_back(read_record(r));
    r.end_seq();
    // Anything but whitespace after the closing bracket fails here.
    r.end();
    return out;
  } catch (const json::ReadError& e) {
    return err(e.text());
  }
}

Result<std::vector<PairedDeviceConfig>> read_paired_devices_value(const nlohmann::json& value) {
  if (!value.is_array())
    return err(json::invalid_type(json::describe(value), kList));
  std::vector<PairedDeviceConfig> out;
  out.reserve(value.size());
  // The first element that fails ends the read; no partial list is returned.
  for (const auto& element : value) {
    auto d = take_record(element);
    if (!d)
      return err(d.error());
    out.push_back(std::move(*d));
  }
  return out;
}

} // namespace qlm
