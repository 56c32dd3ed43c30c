#include "lib/dispatch.hpp"

#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/api_request.hpp"
#include "device/download_file.hpp"
#include "device/download_folder.hpp"
#include "device/upload_file.hpp"
#include "device/upload_folder.hpp"
#include "discovery/discovery.hpp"
#include "local/create_local_folder.hpp"
#include "local/list_local_directory.hpp"
#include "local/system_roots.hpp"
#include "local/trash_local_items.hpp"
#include "runtime/runtime.hpp"
#include "store/load_paired_devices.hpp"
#include "store/save_paired_devices.hpp"
#include "support/json_write.hpp"
#include "types/arguments.hpp"
#include "types/records.hpp"

namespace qlm {

namespace {

// ---- Answers: what a handler gives back, as the page receives it ------------------------------

// Written straight into one text: a listing of 100,000 entries must not become 100,000 JSON
// objects first (the local listing runs on the window's main thread).
template <class T> CommandAnswer answer_of_value(const std::vector<T>& items) {
  constexpr std::size_t kSampleItems = 64; // enough to guess the whole text's size
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Room for the rest, guessed from the first items with a margin, so that a long listing is
    // not copied again and again while it grows.
    if (i == kSampleItems)
      out.reserve(out.size() / kSampleItems * items.size() * 5 / 4);
    if (i > 0)
      out += ',';
    if constexpr (std::is_same_v<T, std::string>)
      append_json_string(out, items[i]);
    else
      append_json_object(out, items[i]);
  }
  out += ']';
  return CommandAnswer::success(std::move(out));
}

CommandAnswer answer_of_value(const LocalListing& listing) {
  std::string out;
  listing.append_json(out);
  return CommandAnswer::success(std::move(out));
}

CommandAnswer answer_of_value(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return CommandAnswer::success(std::move(out));
}

// A text the handler has handed over is escaped in its own room (a device's whole listing).
CommandAnswer answer_of_value(std::string&& text) {
  return CommandAnswer::success(to_json_string(std::move(text)));
}

template <class T> CommandAnswer answer_of_value(const Result<T>& r) {
  if (!r)
    return CommandAnswer::failure(r.error());
  if constexpr (std::is_void_v<T>)
    return CommandAnswer::success("null");
  else
    return answer_of_value(*r);
}

template <class T> CommandAnswer answer_of_value(Result<T>&& r) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (r)
      return answer_of_value(std::move(*r));
  }
  return answer_of_value(std::as_const(r));
}

// ---- Arguments: each parameter of a handler is the app handle or an argument record -----------

const AppHandle& app_of(const CommandCall& call) {
  // A call without a window still gets a handle: events go nowhere, and the data folder
  // cannot be named. Never destroyed: a task may still use it while the process exits.
  static const auto* detached =
      new AppHandle{[](const std::string&, const std::string&) {},
                    [] { return Result<std::string>(err("unknown path")); }};
  return call.app ? *call.app : *detached;
}

template <class P> struct Parameter {
  static Result<P> read(const CommandCall& call) { return P::read(Arguments(call)); }
  static const P& pass(const Result<P>& value) { return *value; }
};

template <> struct Parameter<AppHandle> {
  static Result<const AppHandle*> read(const CommandCall& call) { return &app_of(call); }
  static const AppHandle& pass(const Result<const AppHandle*>& value) { return **value; }
};

template <class P> using Bare = std::remove_cvref_t<P>;

// Runs one command: reads the handler's parameters from the call in order (the first that fails
// is the answer), then calls the test's stand-in if there is one, else the real handler.
template <auto RealHandler, class R, class... P>
CommandAnswer run_handler(R (*)(P...), const CommandCall& call, const Handlers& handlers) {
  const auto* stand_in = handlers.stand_in<RealHandler>();
  auto call_handler = [&](const Bare<P>&... values) -> R {
    return stand_in ? (*stand_in)(values...) : RealHandler(values...);
  };
  using Params = std::tuple<Bare<P>...>;
  if constexpr (sizeof...(P) == 0) {
    return answer_of_value(call_handler());
  } else if constexpr (sizeof...(P) == 1) {
    using P0 = std::tuple_element_t<0, Params>;
    auto p0 = Parameter<P0>::read(call);
    if (!p0)
      return CommandAnswer::failure(p0.error());
    return answer_of_value(call_handler(Parameter<P0>::pass(p0)));
  } else {
    static_assert(sizeof...(P) == 2, "a handler takes the app handle and one argument record");
    using P0 = std::tuple_element_t<0, Params>;
    using P1 = std::tuple_element_t<1, Params>;
    auto p0 = Parameter<P0>::read(call);
    if (!p0)
      return CommandAnswer::failure(p0.error());
    auto p1 = Parameter<P1>::read(call);
    if (!p1)
      return CommandAnswer::failure(p1.error());
    return answer_of_value(call_handler(Parameter<P0>::pass(p0), Parameter<P1>::pass(p1)));
  }
}

template <auto RealHandler> CommandAnswer run(const CommandCall& call, const Handlers& handlers) {
  return run_handler<RealHandler>(RealHandler, call, handlers);
}

// A device request's answer is written as its JSON string while it arrives (a device's whole
// listing, a hundred MiB and more, is then not gone over again here); the same bytes as the
// text's. A test's stand-in answers with text, as any handler does.
CommandAnswer run_api_request(const CommandCall& call, const Handlers& handlers) {
  if (handlers.stand_in<&qlm_api_request>())
    return run<&qlm_api_request>(call, handlers);
  auto args = Parameter<ApiRequestArgs>::read(call);
  if (!args)
    return CommandAnswer::failure(args.error());
  auto answer = qlm_api_request_as_json(*args);
  if (!answer)
    return CommandAnswer::failure(answer.error());
  return CommandAnswer::success(std::move(*answer));
}

// ---- The table: every command the page can call -----------------------------------------------

// Synchronous commands answer on the caller's thread (the window's main thread) before
// dispatch_command returns; asynchronous ones answer from a run-time task; blocking ones are
// asynchronous commands whose whole work blocks (file reads into a blocking client), so they run
// on the blocking pool itself and no task thread waits for them.
enum class Mode { synchronous, asynchronous, blocking };

struct CommandRow {
  std::string_view name;
  Mode mode;
  CommandAnswer (*run)(const CommandCall&, const Handlers&);
};

constexpr CommandRow kCommands[] = {
    {"get_system_roots", Mode::synchronous, &run<&get_system_roots>},
    {"discover_devices", Mode::synchronous, &run<&discover_devices>},
    {"load_paired_devices", Mode::synchronous, &run<&load_paired_devices>},
    {"save_paired_devices", Mode::synchronous, &run<&save_paired_devices>},
    {"list_local_directory", Mode::synchronous, &run<&list_local_directory>},
    {"qlm_api_request", Mode::asynchronous, &run_api_request},
    {"upload_file_to_android", Mode::blocking, &run<&upload_file_to_android>},
    {"upload_folder_to_android", Mode::blocking, &run<&upload_folder_to_android>},
    {"download_file_from_android", Mode::asynchronous, &run<&download_file_from_android>},
    {"download_folder_from_android", Mode::asynchronous, &run<&download_folder_from_android>},
    {"create_local_folder", Mode::asynchronous, &run<&create_local_folder>},
    {"trash_local_items", Mode::asynchronous, &run<&trash_local_items>},
};

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : kCommands)
    if (row.name == name)
      return &row;
  return nullptr;
}

// Runs a command so that it always yields an answer: a handler that throws is answered with the
// failed-task text instead of leaving the page waiting for ever.
CommandAnswer answer_of(const CommandRow& row, const CommandCall& call, const Handlers& handlers) {
  try {
    return row.run(call, handlers);
  } catch (...) {
    return CommandAnswer::failure(runtime::failed_task_text(call.name, std::current_exception()));
  }
}

} // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(CommandCall call, const Handlers& handlers) {
  const CommandRow* row = find_command(call.name);
  if (!row)
    return false;
  if (row->mode == Mode::synchronous) {
    call.responder.respond(answer_of(*row, call, handlers));
    return true;
  }
  // The task takes the whole call; its arguments are read only when it runs.
  Responder responder = call.responder;
  std::string name = call.name;
  try {
    auto task = [call = std::move(call), handlers, row] {
      call.responder.respond(answer_of(*row, call, handlers));
    };
    if (row->mode == Mode::blocking)
      runtime::spawn_blocking_work(name, std::move(task));
    else
      runtime::spawn(name, std::move(task));
  } catch (...) {
    responder.respond(
        CommandAnswer::failure(runtime::failed_task_text(name, std::current_exception())));
  }
  return true;
}

} // namespace qlm
