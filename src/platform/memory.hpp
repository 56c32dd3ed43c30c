#pragma once
// Hints to the system about how a large buffer of this process will be used.
#include <cstddef>

namespace qlm::platform {

// Asks for the whole pages within [data, data + bytes) to be backed by large pages where the
// system can. A buffer that is filled once and then read through (an answer read whole) then
// takes one fault for each 2 MiB instead of for each 4 KiB, and far fewer address translations
// when it is read again. Only a hint: nothing fails, and the memory reads the same either way.
void advise_large_pages(const void* data, std::size_t bytes);

} // namespace qlm::platform
