#pragma once
// The one door from the page to the native side: matches a call's name against the ten
// commands, reads its arguments, runs its handler (at once, or as a run-time task) and answers.
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "lib/handlers.hpp"

namespace qlm {

// True when `call.name` is one of the ten commands: the call is then answered exactly once,
// before the return for the synchronous commands, from a task for the asynchronous ones. False
// for any other name; the call is dropped unanswered and the caller answers it with
// `command_not_found_text`. Safe to call from any thread, any number of times at once; the
// asynchronous handlers are copied into their tasks, so `handlers` need not outlive the call.
bool dispatch_command(CommandCall call, const Handlers& handlers);

// "Command {} not found", the shell's answer to a name that matches no command.
std::string command_not_found_text(std::string_view name);

} // namespace qlm
