#pragma once
// The byte source of every upload body. Each read that yields bytes adds to the call's shared
// counter and tells the pages how far the whole transfer has come.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/file.hpp"
#include "support/result.hpp"
#include "types/command.hpp"

namespace qlm {

// Bytes read so far in one upload call; a folder upload hands the same counter to each file's
// reader in turn, so the percentage keeps rising across files.
using ProgressCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline ProgressCounter make_progress_counter() {
  return std::make_shared<std::atomic<std::uint64_t>>(0);
}

// done * 100 / total in unsigned 64-bit arithmetic, truncated to 32 bits; 0 for an empty total.
std::uint32_t progress_percent(std::uint64_t done, std::uint64_t total);

// Sends "transfer-progress" with the bare integer to every page. A failed emission is ignored.
void emit_progress(const AppHandle& app, std::uint32_t percent);

class ProgressReader {
public:
  // Reads `file` (opened for reading) and closes it when the reader is dropped.
  ProgressReader(const AppHandle& app, ProgressCounter all_done, platform::File file,
                 std::uint64_t total_size);
  ProgressReader(const ProgressReader&) = delete;
  ProgressReader& operator=(const ProgressReader&) = delete;

  // Fills `buffer` from the file: the number of bytes placed (0 at the end of the file) or the
  // file's read error. Every read with data emits one event, unthrottled.
  Result<std::size_t> read_with_progress(std::span<char> buffer);

  std::uint64_t total_size() const { return total_size_; }

private:
  const AppHandle* app_;
  ProgressCounter all_done_;
  platform::File file_;
  std::uint64_t total_size_;
};

} // namespace qlm
