#pragma once
// Files as the transfers and the store read and write them: one open file as a handle that
// closes itself, and the operations on files by name (listing and metadata are in
// file_system.hpp). Every OS failure comes back as the system's own text followed by
// " (os error N)"; a path holding a NUL is refused as in file_system.hpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "support/result.hpp"

namespace qlm::platform {

enum class OpenMode {
  // An existing file, for reading. A folder is refused ("Is a directory (os error 21)"), as on
  // the systems where a folder never opens as a file.
  read,
  // An existing regular file, for reading, opened without waiting: a FIFO would hold the open
  // until some writer came, and a device (a link to /dev/zero) never ends. Anything but a
  // regular file is refused (a folder as with `read`).
  read_regular,
  // For writing: created when missing, emptied when it exists.
  write_truncate,
  // For writing, and only when nothing has the name yet ("File exists (os error 17)" otherwise).
  create_new,
};

// One open file. Move-only; the file is closed when the handle is dropped. A handle that was
// moved from, or default-made, holds no file: its calls fail with "Bad file descriptor (os error
// 9)", and closing it succeeds.
class File {
public:
  File() = default;
  static Result<File> open(const std::string& path, OpenMode mode,
                           NewEntryAccess access = NewEntryAccess::usual);
  // Takes over a stdio stream (std::tmpfile(), one a library hands out): the stream is closed
  // here, in every case, and the handle goes on at the stream's file position. A null stream
  // gives a handle that holds no file.
  static Result<File> adopt_stream(std::FILE* stream);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // A close error here has nowhere to go: code that wrote and must know the file is whole calls
  // close() first.
  ~File();

  bool is_open() const { return fd_ >= 0; }

  // Fills `buffer` from the read position; fewer bytes only at the end of the file (0 there).
  // A failure after some bytes were placed gives those bytes, and the next call meets it again.
  Result<std::size_t> read(std::span<char> buffer);
  // All of `data`, or the failure that stopped it (what was written before it stays written).
  Result<void> write(std::string_view data);
  // The file's data and metadata on the disk (fsync).
  Result<void> sync();
  // The length as the open file has it (the end position); the read position is kept.
  Result<std::uint64_t> size();
  // Closes the file and reports what the system says, which can be the only report of a write
  // that failed late (a full disk on a network file system). Afterwards the handle holds no file.
  Result<void> close();

private:
  explicit File(int fd) : fd_(fd) {}
  friend struct FileDescriptorAccess; // the backend's own way to the descriptor
  int fd_ = -1;
};

// Gives `from` the name `to`, replacing a file of that name.
Result<void> rename_file(const std::string& from, const std::string& to);
// Removes the name of a file (not of a folder).
Result<void> remove_file(const std::string& path);

} // namespace qlm::platform
