#pragma once
// What the shell hands to the dispatcher for one call of the page, and what comes back.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace qlm {

// The application handle that the shell takes from the calling window. Handlers use it to emit
// events to every page (from any thread) and to name the application's data folder.
struct AppHandle {
  // payload_json is one compact JSON value, e.g. "42".
  std::function<void(const std::string& event, const std::string& payload_json)> emit;
  // The per-user application-data folder of this application; "unknown path" when it cannot be
  // named.
  std::function<Result<std::string>()> app_data_dir;
};
using AppHandlePtr = std::shared_ptr<const AppHandle>;

// One answer to one call: on success a compact JSON text, on failure the error text itself.
struct CommandAnswer {
  bool ok = false;
  std::string body;
  static CommandAnswer success(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandAnswer failure(std::string text) { return {false, std::move(text)}; }
};

// A one-shot answer channel: the first answer is delivered, any later one is dropped, so a call
// can never be answered twice.
class Responder {
public:
  using Sink = std::function<void(CommandAnswer)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void respond(CommandAnswer answer) const {
    if (!state_ || state_->used.exchange(true))
      return;
    auto sink = std::move(state_->sink);
    if (sink)
      sink(std::move(answer));
  }
  bool answered() const { return state_ && state_->used.load(); }

private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> used{false};
  };
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  nlohmann::json arguments;   // normally an object of camelCase keys
  bool bytes_payload = false; // the page sent raw bytes instead of a JSON object
  AppHandlePtr app;
  Responder responder;
};

} // namespace qlm
