#pragma once
// The one door from the page to the native side: finds a call's command in the table, reads its
// arguments, runs its handler (at once, or as a run-time task) and answers.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/command.hpp"

namespace qlm {

// Stand-ins for some of the commands' handlers, for tests: a command without one runs its real
// handler. Keyed by the real handler itself, so a stand-in always has the real one's signature:
//   Handlers h;
//   h.replace<&qlm::some_command>([](const SomeCommandArgs&) { ... });
// Copies share the stand-ins, which are never changed once added.
class Handlers {
public:
  template <auto RealHandler>
  using Function = std::function<std::remove_pointer_t<decltype(RealHandler)>>;

  template <auto RealHandler, class F> void replace(F stand_in) {
    slots_.emplace_back(key<RealHandler>(),
                        std::make_shared<const Function<RealHandler>>(std::move(stand_in)));
  }

  // The stand-in for `RealHandler`, null when it has none (the last one added wins).
  template <auto RealHandler> const Function<RealHandler>* stand_in() const {
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
      if (it->first == key<RealHandler>())
        return static_cast<const Function<RealHandler>*>(it->second.get());
    return nullptr;
  }

private:
  // One address per real handler: a static of an inline template is one object program-wide.
  template <auto RealHandler> static const void* key() {
    static const char tag = 0;
    return &tag;
  }

  std::vector<std::pair<const void*, std::shared_ptr<const void>>> slots_;
};

// True when `call.name` is one of the commands: the call is then answered exactly once, before
// the return for the synchronous commands, from a task for the asynchronous ones. False for any
// other name; the call is dropped unanswered and the caller answers it with
// `command_not_found_text`. Safe to call from any thread, any number of times at once; an
// asynchronous task keeps its own copy of `handlers`, so they need not outlive the call.
bool dispatch_command(CommandCall call, const Handlers& handlers = {});

// "Command {} not found", the shell's answer to a name that matches no command.
std::string command_not_found_text(std::string_view name);

} // namespace qlm
