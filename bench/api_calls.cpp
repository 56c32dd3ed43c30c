// qlm-bench-calls at-once|one-by-one ADDRESS FINGERPRINT TOKEN CALLS
//
// CALLS qlm_api_request calls (GET /api/volumes) through the real dispatcher and handlers against
// the device at ADDRESS: all started at once, or each started when the one before it has been
// answered. One way per process, so that the bench can run the two in turns, each from a cold
// start. Prints one JSON line: {"calls","answered","ok","ms"} (ms: to the last answer).
// Exit code 1 when a call is lost (not answered within kAnswerTimeoutS) or answered with an
// error, 2 on bad usage.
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
constexpr int kAnswerTimeoutS = 120;

enum class Order { at_once, one_by_one };

struct Tally {
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  int ok = 0;
};

void call_once(const qlm::AppHandlePtr& app, const nlohmann::json& args,
               const std::shared_ptr<Tally>& tally) {
  qlm::CommandCall call;
  call.name = "qlm_api_request";
  call.arguments = args;
  call.app = app;
  call.responder = qlm::Responder([tally](qlm::CommandAnswer a) {
    std::lock_guard lock(tally->mu);
    ++tally->answered;
    if (a.ok)
      ++tally->ok;
    else
      std::fprintf(stderr, "qlm-bench-calls: %s\n", a.body.c_str());
    tally->cv.notify_all();
  });
  qlm::dispatch_command(std::move(call));
}

bool wait_for(const std::shared_ptr<Tally>& tally, int count, Clock::time_point deadline) {
  std::unique_lock lock(tally->mu);
  return tally->cv.wait_until(lock, deadline, [&] { return tally->answered >= count; });
}

} // namespace

int main(int argc, char** argv) {
  const std::string order_text = argc == 6 ? argv[1] : "";
  const int calls = argc == 6 ? std::atoi(argv[5]) : 0;
  if ((order_text != "at-once" && order_text != "one-by-one") || calls < 1) {
    std::fprintf(stderr,
                 "usage: qlm-bench-calls at-once|one-by-one ADDRESS FINGERPRINT TOKEN CALLS\n");
    return 2;
  }
  const Order order = order_text == "at-once" ? Order::at_once : Order::one_by_one;
  const nlohmann::json args = {{"method", "GET"},
                               {"url", std::string("https://") + argv[2] + "/api/volumes"},
                               {"token", argv[4]},
                               {"certFingerprint", argv[3]}};
  auto app = std::make_shared<qlm::AppHandle>();
  app->emit = [](const std::string&, const std::string&) {};
  app->app_data_dir = [] { return qlm::Result<std::string>(qlm::err("unknown path")); };

  auto tally = std::make_shared<Tally>();
  const auto t0 = Clock::now();
  const auto deadline = t0 + std::chrono::seconds(kAnswerTimeoutS);
  bool all_in = true;
  if (order == Order::at_once) {
    for (int i = 0; i < calls; ++i)
      call_once(app, args, tally);
    all_in = wait_for(tally, calls, deadline);
  } else {
    for (int i = 0; i < calls && all_in; ++i) {
      call_once(app, args, tally);
      all_in = wait_for(tally, i + 1, deadline);
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  std::lock_guard lock(tally->mu);
  std::printf("{\"calls\":%d,\"answered\":%d,\"ok\":%d,\"ms\":%.1f}\n", calls, tally->answered,
              tally->ok, ms);
  std::fflush(stdout);
  // Calls lost past the deadline may still hold run-time threads: leave without destructors.
  std::_Exit(all_in && tally->answered == calls && tally->ok == calls ? 0 : 1);
}
