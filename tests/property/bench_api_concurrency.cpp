// qlm-bench-api ADDRESS FINGERPRINT TOKEN [CALLS]
//
// CALLS (default 64) qlm_api_request calls through the real dispatcher and handlers, all started
// at once, against the device at ADDRESS; then the same number one after the other as the
// reference. Prints one JSON line: {"calls","answered","ok","concurrent_ms","sequential_ms"}.
// Exit code 1 when a call is lost (not answered within 120 s) or answered with an error.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Shared between main and every responder: answered counts each answer, ok only successful ones,
// and cv is notified on each answer so a waiter can recheck the count.
struct Tally {
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  int ok = 0;
};

void call_once(const qlm::Handlers& handlers, const qlm::AppHandlePtr& app,
               const nlohmann::json& args, const std::shared_ptr<Tally>& tally) {
  qlm::CommandCall call;
  call.name = "qlm_api_request";
  call.arguments = args;
  call.app = app;
  // The responder captures the shared_ptr by value, so the Tally stays alive for an answer that
  // arrives after main has given up waiting.
  call.responder = qlm::Responder([tally](qlm::CommandAnswer a) {
    std::lock_guard lock(tally->mu);
    ++tally->answered;
    if (a.ok)
      ++tally->ok;
    else
      std::fprintf(stderr, "qlm-bench-api: %s\n", a.body.c_str());
    tally->cv.notify_all();
  });
  qlm::dispatch_command(std::move(call), handlers);
}

// Returns false if fewer than count answers arrive within 120 s; count is cumulative, so the
// one-by-one run waits for i + 1.
bool wait_for(const std::shared_ptr<Tally>& tally, int count) {
  std::unique_lock lock(tally->mu);
  return tally->cv.wait_for(lock, std::chrono::seconds(120),
                            [&] { return tally->answered >= count; });
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: qlm-bench-api ADDRESS FINGERPRINT TOKEN [CALLS]\n");
    return 2;
  }
  // A CALLS that atoi cannot read gives 0: no calls are made and the program exits 0.
  const int calls = argc > 4 ? std::atoi(argv[4]) : 64;
  const nlohmann::json args = {{"method", "GET"},
                               {"url", std::string("https://") + argv[1] + "/api/volumes"},
                               {"token", argv[3]},
                               {"certFingerprint", argv[2]}};
  const qlm::Handlers handlers;
  auto app = std::make_shared<qlm::AppHandle>();
  app->emit = [](const std::string&, const std::string&) {};
  // Events are dropped and the app data folder always yields an error.
  app->app_data_dir = [] { return qlm::Result<std::string>(qlm::err("unknown path")); };

  auto together = std::make_shared<Tally>();
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i)
    call_once(handlers, app, args, together);
  const bool all_in = wait_for(together, calls);
  const double concurrent_ms = ms_since(t0);

  auto one_by_one = std::make_shared<Tally>();
  const auto t1 = Clock::now();
  // The one-by-one run is skipped if any concurrent call went unanswered, and it stops at the
  // first call not answered in time, so sequential_ms then covers fewer calls.
  for (int i = 0; i < calls && all_in; ++i) {
    call_once(handlers, app, args, one_by_one);
    if (!wait_for(one_by_one, i + 1))
      break;
  }
  const double sequential_ms = ms_since(t1);

  // Locked because a late responder may still be updating the concurrent tally.
  std::lock_guard lock(together->mu);
  std::printf(
      "{\"calls\":%d,\"answered\":%d,\"ok\":%d,\"concurrent_ms\":%.1f,\"sequential_ms\":%.1f}\n",
      calls, together->answered, together->ok, concurrent_ms, sequential_ms);
  // Only the concurrent run decides the exit code; errors in the one-by-one run are printed but do
  // not change it.
  return together->answered == calls && together->ok == calls ? 0 : 1;
}
