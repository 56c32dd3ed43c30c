// qlm-cmd NAME ['JSON-ARGS']
//
// Runs one command exactly as the page would call it: through the real dispatcher and the real
// handlers, with the same argument rules and answers. Prints one line on standard output,
// {"ok":VALUE} or {"error":"TEXT"}, and every event the command emits as one line
// {"event":"transfer-progress","payload":N} on standard error, in order. Waits for the answer
// of an asynchronous command. The application-data folder follows $XDG_DATA_HOME.
//
// Exit code 0 once the call is answered (success or error), 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_identity.hpp"
#include "lib/dispatch.hpp"
#include "platform/app_data.hpp"
#include "support/json_write.hpp"

namespace {

// One call per line: standard error is unbuffered, so the text and its newline handed over
// apart would cost two system calls per progress event. The lock keeps lines from different
// threads whole and in the order they were written.
void write_line(std::FILE* to, std::string line) {
  line.push_back('\n');
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

// The answer's own text goes out as it stands, between its wrapping: a listing of 100,000
// entries, or a device's whole answer, is not copied again. Standard output is buffered, so the
// pieces still leave as one line.
[[noreturn]] void finish(const qlm::CommandAnswer& answer) {
  if (answer.ok) {
    std::fputs("{\"ok\":", stdout);
    std::fwrite(answer.body.data(), 1, answer.body.size(), stdout);
    std::fputs("}\n", stdout);
  } else {
    const std::string line =
        "{\"error\":" + qlm::to_compact_json(nlohmann::json(answer.body)) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached run-time threads may still be winding down; leave without running destructors
  // under them.
  std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qlm-cmd NAME ['JSON-ARGS']\n");
    return 2;
  }
  std::string name = argv[1];
  nlohmann::json arguments = nlohmann::json::object();
  if (argc == 3) {
    try {
      arguments = nlohmann::json::parse(argv[2]);
    } catch (const nlohmann::json::exception& e) {
      std::fprintf(stderr, "qlm-cmd: JSON-ARGS is not valid JSON: %s\n", e.what());
      return 2;
    }
  }

  auto app = std::make_shared<qlm::AppHandle>();
  app->emit = [](const std::string& event, const std::string& payload_json) {
    write_line(stderr, "{\"event\":" + qlm::to_compact_json(nlohmann::json(event)) +
                           ",\"payload\":" + payload_json + "}");
  };
  app->app_data_dir = [] { return qlm::platform::app_data_dir(qlm::config::kIdentifier); };

  auto answered = std::make_shared<std::promise<qlm::CommandAnswer>>();
  auto answer = answered->get_future();
  qlm::CommandCall call;
  call.name = name;
  call.arguments = std::move(arguments);
  call.app = app;
  call.responder =
      qlm::Responder([answered](qlm::CommandAnswer a) { answered->set_value(std::move(a)); });

  if (!qlm::dispatch_command(std::move(call)))
    finish(qlm::CommandAnswer::failure(qlm::command_not_found_text(name)));
  finish(answer.get());
}
