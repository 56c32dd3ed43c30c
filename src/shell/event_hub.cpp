#include "shell/event_hub.hpp"

#include <nlohmann/json.hpp>

namespace qlm::shell {

bool EventHub::push(std::string name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  queue_.push_back({std::move(name), std::move(payload_json)});
  return queue_.size() == 1;
}

std::vector<QueuedEvent> EventHub::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

std::uint64_t EventHub::listen(const std::string& name) {
  std::uint64_t id = next_id_++;
  listeners_[name].insert(id);
  return id;
}

void EventHub::unlisten(const std::string& name, std::uint64_t id) {
  auto it = listeners_.find(name);
  if (it == listeners_.end())
    return;
  it->second.erase(id);
  if (it->second.empty())
    listeners_.erase(it);
}

void EventHub::clear_listeners() {
  listeners_.clear();
}

bool EventHub::has_listeners(const std::string& name) const {
  return listeners_.count(name) != 0;
}

std::string EventHub::delivery_script(const std::vector<QueuedEvent>& batch) const {
  std::string script;
  std::string last_name;
  std::string quoted;
  const QueuedEvent* last_sent = nullptr;
  for (const auto& e : batch) {
    if (!has_listeners(e.name))
      continue;
    // A run of one value changes nothing the page shows after its first: a large transfer
    // repeats each percentage hundreds of times, and the page's handlers would run for each.
    if (last_sent && last_sent->name == e.name && last_sent->payload_json == e.payload_json)
      continue;
    last_sent = &e;
    script += script.empty() ? "window.__QLM_DELIVER__([" : ",";
    if (e.name != last_name) {
      last_name = e.name;
      quoted =
          nlohmann::json(e.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    script += quoted;
    script += ',';
    // The payload goes into the script as it stands, so it must be one JSON value and nothing
    // that could run as code.
    if (nlohmann::json::accept(e.payload_json))
      script += e.payload_json;
    else
      script += "null";
  }
  if (!script.empty())
    script += "]);";
  return script;
}

} // namespace qlm::shell
