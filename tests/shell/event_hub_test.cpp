/*
 * Tests for EventHub, which queues named events with JSON payloads and renders them for the page.
 * push returns true only when the queue needs a delivery scheduled, and take drains the queue so
 * that the next push schedules again. delivery_script turns one batch into a single
 * window.__QLM_DELIVER__ call with a flat array of name and payload, keeping only events that have
 * listeners. A run of equal name and payload is delivered as its first and last entries, both when
 * queued and when rendered. Payloads that are not valid JSON are delivered as null.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/event_hub.hpp"

namespace qlm::shell {
namespace {

// Four threads push 1000 events each with no take in between, so only the very first push may
// report that a delivery needs scheduling.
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
  // Each thread's payloads count up from 0 under its own name, so this checks that every name's
  // events stay in push order even though the threads interleave.
  for (const auto& e : batch)
    EXPECT_EQ(std::stoi(e.payload_json), next[e.name]++) << e.name;
  EXPECT_TRUE(hub.take().empty());
  // take clears the scheduled state, so a push after it reports a new schedule.
  EXPECT_TRUE(hub.push("x", "1")) << "after a take the next push schedules again";
}

TEST(EventHub, ScriptCarriesOnlyListenedEventsAndValidPayloads) {
  EventHub hub;
  std::vector<QueuedEvent> batch = {{"transfer-progress", "1"},
                                    {"other", "2"},
                                    {"transfer-progress", "\"a\\\"b\""},
                                    {"transfer-progress", "1);alert(1"},
                                    {"transfer-progress", "{\"k\":[1,2]}"}};
  // With no listeners nothing is delivered, and the result is the empty string rather than a call
  // with an empty array.
  EXPECT_EQ(hub.delivery_script(batch), "");
  auto id = hub.listen("transfer-progress");
  // Names are JSON-escaped. The "1);alert(1" payload is not valid JSON, so it is sent as null
  // rather than spliced into the script.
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

// What the page receives of one batch, as (name, payload) pairs in order.
std::vector<std::pair<std::string, std::string>> delivered(const EventHub& hub,
                                                           const std::vector<QueuedEvent>& batch) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string script = hub.delivery_script(batch);
  if (script.empty())
    return out;
  // Strips the call wrapper and parses the middle as a JSON array. Re-dumping each payload
  // normalises its spacing, so the expected pairs show payloads as the parser prints them.
  const std::string head = "window.__QLM_DELIVER__(", tail = ");";
  EXPECT_EQ(script.substr(0, head.size()), head);
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  auto flat =
      nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
  // Reads the flat array two entries at a time; the i + 1 bound keeps an odd trailing entry from
  // being read.
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2)
    out.emplace_back(flat[i].get<std::string>(), flat[i + 1].dump());
  return out;
}

// In the second case 36, 37, 37, 37, 38, 37 gives five entries: the run of three 37s keeps only
// its first and last, and the lone values are each a run of one.
TEST(EventHub, ARunOfOneValueIsDeliveredAsItsFirstAndLast) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<QueuedEvent> batch;
    Pairs expected;
  } cases[] = {
      {"a run of one percentage: its first and its last",
       {{"transfer-progress", "37"},
        {"transfer-progress", "37"},
        {"transfer-progress", "37"},
        {"transfer-progress", "37"}},
       {{"transfer-progress", "37"}, {"transfer-progress", "37"}}},
      {"every distinct value, in order",
       {{"transfer-progress", "36"},
        {"transfer-progress", "37"},
        {"transfer-progress", "37"},
        {"transfer-progress", "37"},
        {"transfer-progress", "38"},
        {"transfer-progress", "37"}},
       {{"transfer-progress", "36"},
        {"transfer-progress", "37"},
        {"transfer-progress", "37"},
        {"transfer-progress", "38"},
        {"transfer-progress", "37"}}},
      {"the closing pair of 100s",
       {{"transfer-progress", "99"},
        {"transfer-progress", "99"},
        {"transfer-progress", "99"},
        {"transfer-progress", "100"},
        {"transfer-progress", "100"}},
       {{"transfer-progress", "99"},
        {"transfer-progress", "99"},
        {"transfer-progress", "100"},
        {"transfer-progress", "100"}}},
      {"the same payload under another name is another event",
       {{"transfer-progress", "5"}, {"upload-progress", "5"}, {"transfer-progress", "5"}},
       {{"transfer-progress", "5"}, {"upload-progress", "5"}, {"transfer-progress", "5"}}},
      {"an unlistened event between equal ones does not part them",
       {{"transfer-progress", "5"},
        {"unheard", "1"},
        {"transfer-progress", "5"},
        {"transfer-progress", "5"}},
       {{"transfer-progress", "5"}, {"transfer-progress", "5"}}},
      {"payloads are compared as sent",
       {{"transfer-progress", "{\"a\":1}"},
        {"transfer-progress", "{\"a\":1}"},
        {"transfer-progress", "{\"a\":1}"},
        {"transfer-progress", "{\"a\": 1}"}},
       // Read back through a parser, the last one shows as the others do.
       {{"transfer-progress", "{\"a\":1}"},
        {"transfer-progress", "{\"a\":1}"},
        {"transfer-progress", "{\"a\":1}"}}},
  };
  // Both names are listened to, so "unheard" is the only event that delivery_script drops.
  EventHub hub;
  hub.listen("transfer-progress");
  hub.listen("upload-progress");
  for (const auto& c : cases)
    EXPECT_EQ(delivered(hub, c.batch), c.expected) << c.name;
}

// A transfer emits its percentage after every chunk: the queue keeps what the page would be handed
// and no more, however the events interleave.
TEST(EventHub, QueuesOnlyWhatItDeliversOfARun) {
  // Collapsing already happens in push: 10000 equal pushes leave only two queued events.
  EventHub hub;
  hub.listen("transfer-progress");
  hub.listen("other");
  for (int i = 0; i < 10000; ++i)
    hub.push("transfer-progress", "37");
  EXPECT_EQ(hub.take().size(), 2u) << "a run of one value: its first and its last";

  // Every sequence of a few names (one of them unheard) and payloads, pushed one by one,
  // delivers what the whole sequence would have.
  const QueuedEvent kinds[] = {
      {"transfer-progress", "1"}, {"transfer-progress", "2"}, {"other", "1"}, {"unheard", "1"}};
  // All 4^7 = 16384 sequences of length 7 are tried; the base-4 digits of code, lowest first, pick
  // the kinds. For example, code 6 gives "other", transfer-progress 2, then five transfer-progress
  // 1.
  constexpr int kLength = 7;
  int sequences = 1;
  for (int i = 0; i < kLength; ++i)
    sequences *= 4;
  for (int code = 0; code < sequences; ++code) {
    std::vector<QueuedEvent> all;
    for (int i = 0, c = code; i < kLength; ++i, c /= 4) {
      all.push_back(kinds[c % 4]);
      hub.push(all.back().name, all.back().payload_json);
    }
    // take empties the hub after each sequence, so every sequence starts from an empty queue while
    // listeners stay registered.
    const auto queued = hub.take();
    // The collapsed queue must render exactly as the uncollapsed sequence would, including runs
    // split or joined by the unheard event.
    ASSERT_EQ(delivered(hub, queued), delivered(hub, all)) << "sequence " << code;
  }
}

TEST(EventHub, ANewBatchStartsAfresh) {
  EventHub hub;
  hub.listen("transfer-progress");
  // Each frame pushes three 100s and must deliver two, so a run never carries over from a batch
  // already taken.
  for (int frame = 0; frame < 2; ++frame) {
    for (int i = 0; i < 3; ++i)
      hub.push("transfer-progress", "100");
    EXPECT_EQ(hub.delivery_script(hub.take()),
              "window.__QLM_DELIVER__([\"transfer-progress\",100,\"transfer-progress\",100]);")
        << "frame " << frame << ": the value seen in the frame before is delivered again";
  }
}

} // namespace
} // namespace qlm::shell
