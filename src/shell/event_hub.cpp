#include "shell/event_hub.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace qlm::shell {

namespace {

bool same_event(const QueuedEvent& a, const QueuedEvent& b) {
  return a.name == b.name && a.payload_json == b.payload_json;
}

} // namespace

bool EventHub::push(std::string name, std::string payload_json) {
  QueuedEvent event{std::move(name), std::move(payload_json)};
  std::lock_guard lock(mutex_);
  // A transfer reports after every chunk, tens of thousands of times a second, nearly always the
  // percentage it reported last. Of a run of equal events the page is handed only the first and
  // the last (delivery_script), so a third equal one changes nothing that is delivered: it is not
  // queued, and neither this thread nor the main thread pays for it.
  const auto n = queue_.size();
  if (n >= 2 && same_event(queue_[n - 1], event) && same_event(queue_[n - 2], event))
    return false;
  queue_.push_back(std::move(event));
  return n == 0;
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
  std::vector<const QueuedEvent*> heard;
  heard.reserve(batch.size());
  for (const auto& e : batch) {
    if (has_listeners(e.name))
      heard.push_back(&e);
  }
  std::string script;
  std::string last_name;
  std::string quoted;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const QueuedEvent& e = *heard[i];
    // A run of one value is delivered as its first and its last: a large transfer repeats each
    // percentage hundreds of times, and the page's handlers would run for each. The last stays
    // so that a run's end (a transfer's closing pair of 100s) still reaches the page.
    if (i > 0 && i + 1 < heard.size() && same_event(*heard[i - 1], e) &&
        same_event(e, *heard[i + 1]))
      continue;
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
