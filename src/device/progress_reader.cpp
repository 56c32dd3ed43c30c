/*
 * Upload reads that report progress: each read that yields bytes adds its count to the shared
 * counter and emits the new percentage of total_size.
 */
#include "device/progress_reader.hpp"

#include <utility>

namespace qlm {

std::uint32_t progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0)
    return 0;
  return static_cast<std::uint32_t>(done * 100 / total);
}

void emit_progress(const AppHandle& app, std::uint32_t percent) {
  if (!app.emit)
    return;
  try {
    app.emit("transfer-progress", std::to_string(percent));
  } catch (...) {
    // An event that cannot be delivered must never change the outcome of a transfer.
  }
}

ProgressReader::ProgressReader(const AppHandle& app, ProgressCounter all_done, platform::File file,
                               std::uint64_t total_size)
    : app_(&app), all_done_(std::move(all_done)), file_(std::move(file)), total_size_(total_size) {}

Result<std::size_t> ProgressReader::read_with_progress(std::span<char> buffer) {
  if (buffer.empty() || !file_.is_open())
    return std::size_t{0};
  QLM_TRY_ASSIGN(const std::size_t n, file_.read(buffer));
  if (n == 0)
    return std::size_t{0};
  // fetch_add returns the earlier value, so adding n gives the total with this read: 400 earlier
  // plus 100 of 1000 makes 50 percent.
  std::uint64_t done = all_done_->fetch_add(n, std::memory_order_seq_cst) + n;
  emit_progress(*app_, progress_percent(done, total_size_));
  return n;
}

} // namespace qlm
