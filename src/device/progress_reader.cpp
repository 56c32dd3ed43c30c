#include "device/progress_reader.hpp"

#include <cerrno>

#include "platform/file_system.hpp"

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

ProgressReader::ProgressReader(const AppHandle& app, ProgressCounter all_done, std::FILE* file,
                               std::uint64_t total_size)
    : app_(&app), all_done_(std::move(all_done)), file_(file), total_size_(total_size) {
  // The HTTP client asks for large blocks; stdio's own buffer would only add a copy.
  if (file_)
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

ProgressReader::~ProgressReader() {
  if (file_)
    std::fclose(file_);
}

Result<std::size_t> ProgressReader::read_with_progress(std::span<char> buffer) {
  if (buffer.empty() || !file_)
    return std::size_t{0};
  std::size_t n;
  do {
    errno = 0;
    n = std::fread(buffer.data(), 1, buffer.size(), file_);
    if (n == 0 && std::ferror(file_)) {
      int e = errno;
      std::clearerr(file_);
      if (e == EINTR)
        continue;
      return err(platform::os_error_text(e ? e : EIO));
    }
    break;
  } while (true);
  if (n == 0)
    return std::size_t{0};
  std::uint64_t done = all_done_->fetch_add(n, std::memory_order_seq_cst) + n;
  emit_progress(*app_, progress_percent(done, total_size_));
  return n;
}

} // namespace qlm
