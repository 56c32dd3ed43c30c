#pragma once
// Root can read and examine everything, so a case about what a file system refuses runs its work
// in a child that has become "nobody" (uid and gid 65534).
#include <functional>
#include <string>

namespace qlm::testing {

// Runs `work` in a forked child and gives back the text it returned. Run as root, the child drops
// to nobody first (a failed drop ends it with nothing written, so the case sees ""); run as
// another user, it keeps that user, who has no such reach to begin with.
std::string run_as_nobody(const std::function<std::string()>& work);

} // namespace qlm::testing
