#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qlm::platform {

void advise_large_pages(const void* data, std::size_t bytes) {
  // Below one large page there is nothing to gain, and a small buffer lies in the heap, whose
  // mapping the advice would only split.
  constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;
  if (bytes < kLargePageBytes)
    return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // madvise takes whole pages: the ones the buffer covers entirely, so no neighbour is touched.
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  if (end <= first)
    return;
  // Refused (no large pages here, an old kernel): the buffer works as before.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

} // namespace qlm::platform
