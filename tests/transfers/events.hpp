/*
 * Records what an AppHandle emits so a test can check it afterwards. The constructor installs an
 * emit callback that parses each "transfer-progress" payload as an integer and keeps the names of
 * all other events apart, both under one mutex. Readers copy a vector under that lock, so count_of
 * and rises check a snapshot.
 */
#pragma once
// An application handle whose emitted "transfer-progress" values the test can read back.
#include <mutex>
#include <string>
#include <vector>

#include "types/command.hpp"

namespace qlm::testing {

class EventLog {
public:
  EventLog() {
    app_.emit = [this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu_);
      if (name == "transfer-progress")
        values_.push_back(std::stoll(payload));
      else
        others_.push_back(name);
    };
  }
  const AppHandle& app() const { return app_; }
  std::vector<long long> values() const {
    std::lock_guard lock(mu_);
    return values_;
  }
  std::size_t count_of(long long v) const {
    std::size_t n = 0;
    for (auto x : values())
      n += x == v;
    return n;
  }
  bool rises() const {
    auto v = values();
    // Non-decreasing is enough: equal neighbours pass, and so does a log with fewer than two
    // values.
    for (std::size_t i = 1; i < v.size(); ++i)
      if (v[i] < v[i - 1])
        return false;
    return true;
  }
  std::vector<std::string> other_events() const {
    std::lock_guard lock(mu_);
    return others_;
  }

private:
  mutable std::mutex mu_;
  AppHandle app_;
  std::vector<long long> values_;
  std::vector<std::string> others_;
};

} // namespace qlm::testing
