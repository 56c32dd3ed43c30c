#pragma once
// Events from the native side to the page: emitted from any thread, queued, and handed to the
// page in emission order, everything queued since the last delivery in one script call.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qlm::shell {

struct QueuedEvent {
  std::string name;
  std::string payload_json;
};

class EventHub {
public:
  // Any thread. True when the queue was empty, i.e. the caller must schedule a delivery. An
  // event equal to the last two queued is left out: what the page is handed stays the same.
  bool push(std::string name, std::string payload_json);
  // Main thread: everything queued so far, in order; the next push schedules again.
  std::vector<QueuedEvent> take();

  // The page's subscriptions (main thread only).
  std::uint64_t listen(const std::string& name);
  void unlisten(const std::string& name, std::uint64_t id);
  void clear_listeners(); // a new document has no subscriptions
  bool has_listeners(const std::string& name) const;

  // One script that hands every listened event of the batch to the page's bridge, in order, an
  // event equal to the one delivered just before it (same name, same payload) only once; empty
  // when the page listens to none of them.
  std::string delivery_script(const std::vector<QueuedEvent>& batch) const;

private:
  std::mutex mutex_;
  std::vector<QueuedEvent> queue_;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  std::uint64_t next_id_ = 1;
};

} // namespace qlm::shell
