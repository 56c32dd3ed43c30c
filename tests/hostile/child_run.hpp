#pragma once
// Runs a program as a child process and reports what it printed, how it ended and how much
// memory it took at its peak (the kernel's ru_maxrss of that one child, from wait4). Memory is
// what the hostile-answer tests bound; time is reported only for the benchmark.
//
// A child's ru_maxrss also counts what its parent had resident when it forked (the kernel keeps
// the larger of the forked copy's and the new program's peak), so children are not forked from
// the test process, which may hold a 50 MiB listing by then: a small runner process, this
// program started afresh (fork and exec) the first time it is needed, starts them all.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qlm::hostile {

struct ChildLimits {
  // The child is killed after this long; `timed_out` says so. Old code that reads an endless
  // body never finishes, and the test must still end.
  std::chrono::milliseconds time_limit{30'000};
  // Address-space limit set in the child (RLIMIT_AS), so that code which keeps a hostile body
  // fails inside the child instead of taking this machine's memory. 0: none.
  std::uint64_t address_space_bytes = std::uint64_t{3} << 30;
  // Of the standard output, only this much is kept in `out`; the rest is read and counted. A
  // benchmark's child may print a few hundred MiB, and gathering them all would time this side's
  // memory, not the child.
  std::uint64_t kept_output_bytes = UINT64_MAX;
};

struct ChildOutcome {
  std::string out;             // standard output, whole up to kept_output_bytes
  std::uint64_t out_bytes = 0; // how much the child printed
  int exit_code = -1;          // -1 when it did not exit normally
  int signal = 0;              // the signal that ended it, if one did
  bool timed_out = false;      // killed after the time limit
  std::uint64_t peak_rss_kib = 0;
  double seconds = 0; // wall time from start to exit
};

// Starts the runner now, so that its start is not timed with a first child; the first
// run_child starts it otherwise.
void start_child_runner();

// `argv[0]` is the program's path. `env` entries ("NAME=value") are added to this process's
// environment, replacing variables of the same name. Standard error goes to /dev/null.
ChildOutcome run_child(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}, const ChildLimits& limits = {});

} // namespace qlm::hostile
