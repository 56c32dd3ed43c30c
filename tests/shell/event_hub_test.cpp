#include <gtest/gtest.h>

#include <thread>

#include "shell/event_hub.hpp"

namespace qlm::shell {
namespace {

TEST(EventHub, BatchKeepsOrderAcrossThreadsAndSchedulesOnce) {
  EventHub hub;
  int schedules = 0;
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  std::mutex m;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i)
        if (hub.push("e" + std::to_string(t), std::to_string(i))) {
          std::lock_guard l(m);
          ++schedules;
        }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(schedules, 1);
  auto batch = hub.take();
  ASSERT_EQ(batch.size(), 4000u);
  std::map<std::string, int> next;
  for (const auto& e : batch)
    EXPECT_EQ(std::stoi(e.payload_json), next[e.name]++) << e.name;
  EXPECT_TRUE(hub.take().empty());
  EXPECT_TRUE(hub.push("x", "1")) << "after a take the next push schedules again";
}

TEST(EventHub, ScriptCarriesOnlyListenedEventsAndValidPayloads) {
  EventHub hub;
  std::vector<QueuedEvent> batch = {{"transfer-progress", "1"},
                                    {"other", "2"},
                                    {"transfer-progress", "\"a\\\"b\""},
                                    {"transfer-progress", "1);alert(1"},
                                    {"transfer-progress", "{\"k\":[1,2]}"}};
  EXPECT_EQ(hub.delivery_script(batch), "");
  auto id = hub.listen("transfer-progress");
  EXPECT_EQ(hub.delivery_script(batch),
            "window.__QLM_DELIVER__([\"transfer-progress\",1,\"transfer-progress\",\"a\\\"b\","
            "\"transfer-progress\",null,\"transfer-progress\",{\"k\":[1,2]}]);");
  hub.unlisten("transfer-progress", id);
  EXPECT_FALSE(hub.has_listeners("transfer-progress"));
  hub.listen("a\"b");
  EXPECT_EQ(hub.delivery_script({{"a\"b", "3"}}), "window.__QLM_DELIVER__([\"a\\\"b\",3]);");
  hub.clear_listeners();
  EXPECT_EQ(hub.delivery_script({{"a\"b", "3"}}), "");
}

} // namespace
} // namespace qlm::shell
