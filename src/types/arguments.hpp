#pragma once
// Reads one call's arguments by key and kind. Each read gives either the value or the complete
// argument error, in the words the page expects, so a reader stops at the first key that fails.
// Every command's argument record reads itself through this, in its keys' order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"
#include "support/result.hpp"
#include "types/command.hpp"

namespace qlm {

class Arguments {
public:
  explicit Arguments(const CommandCall& call) : call_(call) {}

  Result<std::string> text(std::string_view key) const {
    QLM_TRY_ASSIGN(const nlohmann::json* v, find(key));
    if (!v)
      return err(argument_error(key, missing(key)));
    if (!v->is_string())
      return err(argument_error(key, json::invalid_type(json::describe(*v), "a string")));
    return v->get<std::string>();
  }

  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    QLM_TRY_ASSIGN(const nlohmann::json* v, find(key));
    if (!v || v->is_null())
      return std::optional<std::string>();
    if (!v->is_string())
      return err(argument_error(key, json::invalid_type(json::describe(*v), "a string")));
    return std::optional<std::string>(v->get<std::string>());
  }

  Result<std::uint64_t> unsigned64(std::string_view key) const {
    QLM_TRY_ASSIGN(const nlohmann::json* v, find(key));
    if (!v)
      return err(argument_error(key, missing(key)));
    if (v->is_number_unsigned())
      return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
      if (v->get<std::int64_t>() >= 0)
        return v->get<std::uint64_t>();
      return err(argument_error(key, json::invalid_value(json::describe(*v), "u64")));
    }
    return err(argument_error(key, json::invalid_type(json::describe(*v), "u64")));
  }

  // A value that its own reader turns into a record: `parse` gives the record or the reason,
  // which becomes the argument error of `key`.
  template <class Parse>
  auto parsed(std::string_view key, Parse parse) const -> decltype(parse(nlohmann::json())) {
    QLM_TRY_ASSIGN(const nlohmann::json* v, find(key));
    if (!v)
      return err(argument_error(key, missing(key)));
    auto value = parse(*v);
    if (!value)
      return err(argument_error(key, value.error()));
    return value;
  }

private:
  // The value under `key`, null when there is none, or the error of a call that has no keys.
  Result<const nlohmann::json*> find(std::string_view key) const {
    if (call_.bytes_payload)
      return err(argument_error(key, "command " + call_.name + " expected a value for key " +
                                         std::string(key) +
                                         " but the IPC call used a bytes payload"));
    // Anything but an object has no keys at all.
    if (!call_.arguments.is_object())
      return static_cast<const nlohmann::json*>(nullptr);
    auto it = call_.arguments.find(std::string(key));
    if (it == call_.arguments.end())
      return static_cast<const nlohmann::json*>(nullptr);
    return &*it;
  }

  std::string missing(std::string_view key) const {
    return "command " + call_.name + " missing required key " + std::string(key);
  }

  std::string argument_error(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + reason;
  }

  const CommandCall& call_;
};

} // namespace qlm
