// The file API of the platform seam against the real file system: what each open mode does with
// missing and existing names, data that goes through whole while signals interrupt the calls,
// handles that close their file exactly once, and the system's own texts for every failure.
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/folder_snapshot.hpp"
#include "common/run_as_nobody.hpp"
#include "common/temp_dir.hpp"
#include "platform/file_system.hpp"
#include "platform/linux/posix_io.hpp"
#include "platform/trash.hpp"

namespace qlm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::folder_snapshot;
using testing::run_as_nobody;
using testing::TempDir;

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "ok", or the text the call failed with.
template <class T> std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error();
}

File must_open(const std::string& path, OpenMode mode) {
  auto opened = File::open(path, mode);
  EXPECT_TRUE(opened) << path << ": " << opened.error();
  return opened ? std::move(*opened) : File();
}

std::string read_all(File& file, std::size_t buffer_size = 4096) {
  std::string text;
  std::vector<char> buffer(buffer_size);
  while (true) {
    auto n = file.read(buffer);
    EXPECT_TRUE(n) << n.error();
    if (!n || *n == 0)
      return text;
    text.append(buffer.data(), *n);
  }
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

std::string some_bytes(std::size_t size) {
  std::mt19937 gen(7);
  std::string bytes(size, '\0');
  for (auto& c : bytes)
    c = static_cast<char>(gen() % 7 == 0 ? 0 : gen()); // zero bytes too
  return bytes;
}

constexpr const char* kMissing = "No such file or directory (os error 2)";
constexpr const char* kNotADirectory = "Not a directory (os error 20)";
constexpr const char* kIsADirectory = "Is a directory (os error 21)";
constexpr const char* kExists = "File exists (os error 17)";
constexpr const char* kBadDescriptor = "Bad file descriptor (os error 9)";

TEST(File, OpenModesOnMissingAndExistingNames) {
  struct Case {
    const char* name;
    const char* path;
    OpenMode mode;
    const char* want;  // "ok" or the open's failure
    const char* after; // the file's content afterwards (a write mode writes "new"); null: none
  } cases[] = {
      {"read a missing file", "missing", OpenMode::read, kMissing, nullptr},
      {"read a file", "existing", OpenMode::read, "ok", "old content"},
      {"read a folder", "folder", OpenMode::read, kIsADirectory, nullptr},
      {"read below a file", "existing/below", OpenMode::read, kNotADirectory, nullptr},
      {"truncate a missing file", "missing", OpenMode::write_truncate, "ok", "new"},
      {"truncate a longer file", "existing", OpenMode::write_truncate, "ok", "new"},
      {"truncate a folder", "folder", OpenMode::write_truncate, kIsADirectory, nullptr},
      {"truncate in a missing folder", "nowhere/f", OpenMode::write_truncate, kMissing, nullptr},
      {"create a missing file", "missing", OpenMode::create_new, "ok", "new"},
      {"create over a file", "existing", OpenMode::create_new, kExists, "old content"},
      {"create over a folder", "folder", OpenMode::create_new, kExists, nullptr},
      // A link must not lead a new file somewhere else.
      {"create over a link to nowhere", "dangling", OpenMode::create_new, kExists, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    put(tmp / "existing", "old content");
    fs::create_directory(tmp / "folder");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");

    auto opened = File::open(tmp / c.path, c.mode);
    EXPECT_EQ(outcome(opened), c.want);
    if (opened && c.mode == OpenMode::read) {
      EXPECT_EQ(read_all(*opened), c.after);
    } else if (opened) {
      EXPECT_EQ(outcome(opened->write("new")), "ok");
      EXPECT_EQ(outcome(opened->close()), "ok");
    }
    if (c.after)
      EXPECT_EQ(contents(tmp / c.path), c.after);
    else
      EXPECT_FALSE(fs::is_regular_file(tmp / c.path));
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  }
}

TEST(File, PermissionsOfWhatACallCreates) {
  struct Case {
    NewEntryAccess access;
    mode_t umask;
    mode_t file_mode;
    mode_t folder_mode;
  } cases[] = {
      {NewEntryAccess::usual, 022, 0644, 0755},
      {NewEntryAccess::usual, 077, 0600, 0700},
      {NewEntryAccess::owner_only, 022, 0600, 0700},
      {NewEntryAccess::owner_only, 0, 0600, 0700},
  };
  const mode_t saved = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    TempDir tmp;
    ::umask(c.umask);
    for (const auto mode : {OpenMode::write_truncate, OpenMode::create_new}) {
      const std::string path = tmp / ("f" + std::to_string(static_cast<int>(mode)));
      ASSERT_TRUE(File::open(path, mode, c.access));
      EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(c.file_mode));
    }
    ASSERT_TRUE(create_directories(tmp / "a/b", c.access));
    EXPECT_EQ(fs::status(tmp / "a").permissions(), static_cast<fs::perms>(c.folder_mode));
    EXPECT_EQ(fs::status(tmp / "a/b").permissions(), static_cast<fs::perms>(c.folder_mode));
    // What exists keeps its own permissions.
    put(tmp / "kept", "x");
    ::chmod((tmp / "kept").c_str(), 0640);
    ASSERT_TRUE(File::open(tmp / "kept", OpenMode::write_truncate, c.access));
    EXPECT_EQ(fs::status(tmp / "kept").permissions(), static_cast<fs::perms>(0640));
  }
  ::umask(saved);
}

TEST(File, WriteThenReadRoundTrip) {
  TempDir tmp;
  const std::string data = some_bytes((1 << 20) + 17);
  {
    File out = must_open(tmp / "data", OpenMode::write_truncate);
    std::string_view rest = data;
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{65537}}) {
      ASSERT_TRUE(out.write(rest.substr(0, piece)));
      rest.remove_prefix(piece);
    }
    ASSERT_TRUE(out.write(rest));
    EXPECT_EQ(outcome(out.sync()), "ok");
    EXPECT_EQ(outcome(out.close()), "ok");
  }
  EXPECT_EQ(contents(tmp / "data"), data);

  File in = must_open(tmp / "data", OpenMode::read);
  char head[7];
  ASSERT_EQ(*in.read(head), sizeof head);
  EXPECT_EQ(std::string(head, sizeof head), data.substr(0, sizeof head));
  // The length leaves the read position where it was.
  EXPECT_EQ(*in.size(), data.size());
  std::vector<std::size_t> sizes;
  std::string rest;
  std::vector<char> buffer(65536);
  while (true) {
    auto n = in.read(buffer);
    ASSERT_TRUE(n) << n.error();
    sizes.push_back(*n);
    if (*n == 0)
      break;
    rest.append(buffer.data(), *n);
  }
  EXPECT_EQ(rest, data.substr(sizeof head));
  // Every read fills the buffer but the last one with data.
  const std::size_t left = data.size() - sizeof head;
  std::vector<std::size_t> want(left / buffer.size(), buffer.size());
  want.push_back(left % buffer.size());
  want.push_back(0);
  EXPECT_EQ(sizes, want);
}

std::atomic<int> signals_caught{0};
void count_signal(int) {
  signals_caught.fetch_add(1, std::memory_order_relaxed);
}

// Interrupts the calls of the thread that makes it with a signal that does not ask for the call
// to be restarted, as often as it can, until it is dropped.
class Interrupter {
public:
  Interrupter() : target_(::pthread_self()) {
    struct sigaction action = {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or write ends with EINTR or short
    ::sigaction(SIGUSR1, &action, &previous_);
    thread_ = std::thread([this] {
      while (!stop_) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(50us);
      }
    });
  }
  ~Interrupter() {
    stop_ = true;
    thread_.join();
    // Ignoring first discards a signal still pending, which the default action would end on.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, nullptr);
    ::sigaction(SIGUSR1, &previous_, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

private:
  pthread_t target_;
  struct sigaction previous_ = {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A pipe's other end that goes slowly, so that the interrupted side keeps waiting in its calls.
void slow_reader(const std::string& fifo, std::string& got) {
  File in = must_open(fifo, OpenMode::read);
  char buffer[4096];
  while (true) {
    auto n = in.read(buffer);
    if (!n || *n == 0)
      return;
    got.append(buffer, *n);
    std::this_thread::sleep_for(20us);
  }
}

void slow_writer(const std::string& fifo, const std::string& data) {
  File out = must_open(fifo, OpenMode::write_truncate);
  for (std::size_t at = 0; at < data.size(); at += 4096) {
    if (!out.write(std::string_view(data).substr(at, 4096)))
      return;
    std::this_thread::sleep_for(20us);
  }
}

// Should the tested side give up, the other end must not wait for it for ever: an opening of
// the same side that does not wait ends the other's wait for a partner, and its closing ends a
// write into a pipe nobody reads any more (with EPIPE, SIGPIPE being ignored).
void release_other_end(const std::string& fifo, OpenMode tested_side) {
  const int fd =
      ::open(fifo.c_str(), (tested_side == OpenMode::read ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
  if (fd >= 0)
    ::close(fd);
}

TEST(File, SignalsNeitherFailNorCutATransfer) {
  const std::string data = some_bytes(2 << 20);
  const auto previous_sigpipe = ::signal(SIGPIPE, SIG_IGN);
  for (const auto mode : {OpenMode::write_truncate, OpenMode::read}) {
    SCOPED_TRACE(mode == OpenMode::read ? "reading" : "writing");
    TempDir tmp;
    const std::string fifo = tmp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::string opened, moved, closed;
    std::thread other;
    signals_caught = 0;
    {
      Interrupter interrupter;
      other = mode == OpenMode::read ? std::thread(slow_writer, fifo, std::cref(data))
                                     : std::thread(slow_reader, fifo, std::ref(got));
      // The open itself waits for the other end, interrupted too.
      auto file = File::open(fifo, mode);
      opened = outcome(file);
      if (file && mode == OpenMode::read) {
        std::vector<char> buffer(1 << 20);
        while (true) {
          auto n = file->read(buffer);
          moved = outcome(n);
          if (!n || *n == 0)
            break;
          got.append(buffer.data(), *n);
        }
      } else if (file) {
        moved = outcome(file->write(data));
      }
      if (file)
        closed = outcome(file->close());
    }
    release_other_end(fifo, mode);
    other.join();
    EXPECT_EQ(opened, "ok");
    EXPECT_EQ(moved, "ok");
    EXPECT_EQ(closed, "ok");
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
    EXPECT_GT(signals_caught.load(), 10) << "the calls were hardly interrupted";
  }
  ::signal(SIGPIPE, previous_sigpipe);
}

TEST(File, AHandleWithoutAFileFailsEveryCallButClose) {
  TempDir tmp;
  put(tmp / "f", "abc");
  File first = must_open(tmp / "f", OpenMode::read);
  File second = std::move(first);
  File never;
  const std::vector<std::pair<const char*, std::function<std::string(File&)>>> calls = {
      {"read",
       [](File& f) {
         char buffer[8];
         return outcome(f.read(buffer));
       }},
      {"write", [](File& f) { return outcome(f.write("x")); }},
      {"sync", [](File& f) { return outcome(f.sync()); }},
      {"size", [](File& f) { return outcome(f.size()); }},
  };
  for (File* empty : {&first, &never}) {
    EXPECT_FALSE(empty->is_open());
    for (const auto& [name, call] : calls)
      EXPECT_EQ(call(*empty), kBadDescriptor) << name;
    EXPECT_EQ(outcome(empty->close()), "ok");
  }
  ASSERT_TRUE(second.is_open());
  EXPECT_EQ(read_all(second), "abc");
}

TEST(File, EveryFileIsClosedExactlyOnce) {
  TempDir tmp;
  put(tmp / "a", "a");
  put(tmp / "b", "b");
  const int before = open_descriptors();
  {
    File a = must_open(tmp / "a", OpenMode::read);
    File b = must_open(tmp / "b", OpenMode::read);
    EXPECT_EQ(open_descriptors(), before + 2);
    a = std::move(b); // a's own file is closed, b's lives on in a
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(read_all(a), "b");
    File c(std::move(a));
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(outcome(c.close()), "ok");
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(outcome(c.close()), "ok");
    File d = must_open(tmp / "a", OpenMode::write_truncate);
    File e = must_open(tmp / "a", OpenMode::read);
  }
  EXPECT_EQ(open_descriptors(), before);

  // A stdio stream taken over is closed at once; the handle goes on at the stream's position.
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  std::fputs("0123456789", stream);
  std::fseek(stream, 3, SEEK_SET);
  {
    auto adopted = File::adopt_stream(stream);
    ASSERT_TRUE(adopted) << adopted.error();
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(read_all(*adopted), "3456789");
  }
  EXPECT_EQ(open_descriptors(), before);
  auto none = File::adopt_stream(nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->is_open());
}

TEST(File, WriteAndCloseFailuresAreTheSystemsText) {
  // A device that is always full fails the write itself.
  File full = must_open("/dev/full", OpenMode::write_truncate);
  EXPECT_EQ(outcome(full.write("x")), "No space left on device (os error 28)");
  EXPECT_EQ(outcome(full.close()), "ok");

  // Close tells what the system says. Its real failures (a network file system that reports a
  // lost write only then) cannot be made here, so the descriptor goes away under the handle.
  TempDir tmp;
  File file = must_open(tmp / "f", OpenMode::write_truncate);
  ASSERT_EQ(::close(FileDescriptorAccess::of(file)), 0);
  EXPECT_EQ(outcome(file.close()), kBadDescriptor);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(outcome(file.close()), "ok");
}

TEST(File, RenameAndRemove) {
  struct Case {
    const char* name;
    std::function<Result<void>(const TempDir&)> call;
    const char* want;
    std::vector<std::pair<const char*, const char*>> after; // name -> content; null: gone
  } cases[] = {
      {"rename over a file",
       [](const TempDir& t) { return rename_file(t / "a", t / "b"); },
       "ok",
       {{"a", nullptr}, {"b", "A"}}},
      {"rename to a new name",
       [](const TempDir& t) { return rename_file(t / "a", t / "c"); },
       "ok",
       {{"a", nullptr}, {"c", "A"}}},
      {"rename a missing file",
       [](const TempDir& t) { return rename_file(t / "missing", t / "c"); },
       kMissing,
       {{"c", nullptr}}},
      {"rename into a missing folder",
       [](const TempDir& t) { return rename_file(t / "a", t / "nowhere/c"); },
       kMissing,
       {{"a", "A"}}},
      {"rename over a folder",
       [](const TempDir& t) { return rename_file(t / "a", t / "folder"); },
       kIsADirectory,
       {{"a", "A"}}},
      {"remove a file",
       [](const TempDir& t) { return remove_file(t / "a"); },
       "ok",
       {{"a", nullptr}, {"b", "B"}}},
      {"remove a missing file",
       [](const TempDir& t) { return remove_file(t / "missing"); },
       kMissing,
       {{"a", "A"}}},
      {"remove a folder",
       [](const TempDir& t) { return remove_file(t / "folder"); },
       kIsADirectory,
       {}},
      {"remove a link, not its file",
       [](const TempDir& t) { return remove_file(t / "link"); },
       "ok",
       {{"link", nullptr}, {"a", "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    put(tmp / "a", "A");
    put(tmp / "b", "B");
    fs::create_directory(tmp / "folder");
    fs::create_symlink(tmp / "a", tmp / "link");
    EXPECT_EQ(outcome(c.call(tmp)), c.want);
    for (const auto& [name, content] : c.after) {
      if (content)
        EXPECT_EQ(contents(tmp / name), content) << name;
      else
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / name))) << name;
    }
    EXPECT_TRUE(fs::is_directory(tmp / "folder"));
  }
}

// The folder walk of an upload relies on these three answering as the standard library's
// status, file_size and canonical do, texts included.
TEST(FileSystem, StatusSizeAndRealPathAnswerAsTheStandardLibrary) {
  TempDir tmp;
  put(tmp / "f", "12345");
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "f", tmp / "link_to_f");
  fs::create_directory_symlink(tmp / "folder", tmp / "link_to_folder");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  fs::create_symlink(tmp / "loop_b", tmp / "loop_a");
  fs::create_symlink(tmp / "loop_a", tmp / "loop_b");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const std::vector<std::string> paths = {
      tmp / "f",       tmp / "folder",        tmp / "link_to_f", tmp / "link_to_folder",
      tmp / "fifo",    tmp / "dangling",      tmp / "loop_a",    tmp / "missing",
      tmp / "f/below", tmp / "folder/./../f", "/dev/null",       "",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE("'" + path + "'");
    std::error_code ec;
    const fs::file_status std_status = fs::status(path, ec);
    const auto status = file_status(path);
    if (ec) {
      EXPECT_EQ(outcome(status), os_error_text(ec));
    } else {
      ASSERT_TRUE(status) << status.error();
      const FileType want = std_status.type() == fs::file_type::directory ? FileType::directory
                            : std_status.type() == fs::file_type::regular ? FileType::regular
                                                                          : FileType::other;
      EXPECT_EQ(status->type, want);
    }

    ec.clear();
    const std::uintmax_t std_size = fs::file_size(path, ec);
    const auto size = regular_file_size(path);
    if (ec) {
      EXPECT_EQ(outcome(size), os_error_text(ec));
    } else {
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(*size, std_size);
    }

    ec.clear();
    const fs::path std_real = fs::canonical(path, ec);
    const auto real = real_path(path);
    if (ec) {
      EXPECT_EQ(outcome(real), os_error_text(ec));
    } else {
      ASSERT_TRUE(real) << real.error();
      EXPECT_EQ(*real, std_real.string());
    }
  }
}

TEST(FileSystem, ListingErrorsDecideAboutEntriesThatCannotBeExamined) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  fs::create_directory(tmp / "peek");
  put(tmp / "peek/a", "a");
  put(tmp / "peek/b", "b");
  ::chmod((tmp / "peek").c_str(), 0444); // its names can be read, its entries not examined
  const std::string folder = tmp / "peek";
  const auto listed = [folder](ListingErrors errors) {
    auto entries = list_directory(folder, errors);
    return entries ? std::to_string(entries->size()) + " entries" : entries.error();
  };
  EXPECT_EQ(run_as_nobody([&] { return listed(ListingErrors::skip); }), "0 entries");
  EXPECT_EQ(run_as_nobody([&] { return listed(ListingErrors::fail); }),
            "Permission denied (os error 13)");
  ::chmod((tmp / "peek").c_str(), 0755);
  EXPECT_EQ(listed(ListingErrors::fail), "2 entries");
  for (const auto errors : {ListingErrors::skip, ListingErrors::fail})
    EXPECT_EQ(outcome(list_directory(tmp / "missing", errors)), kMissing);
}

// The system takes a path as a C string, which ends at the first NUL: "a\0/x" would reach it as
// "a". Each call of the seam that takes a path refuses such a path before anything is touched.
TEST(FileSystem, APathHoldingANulIsRefusedByEveryCall) {
  // Paths that reach the system, cut at the NUL, as something there or something that could be.
  struct Paths {
    fs::path root;
    std::string folder; // as the folder a
    std::string file;   // as the file "file"
    std::string fresh;  // as the free name "new"
  };
  using Call = std::function<std::string(const Paths&)>;
  const auto text = [](const auto& result) { return outcome(result); };
  const std::pair<const char*, Call> cases[] = {
      {"path_kind", [&](const Paths& p) { return text(path_kind(p.folder)); }},
      {"list_directory skip",
       [&](const Paths& p) { return text(list_directory(p.folder, ListingErrors::skip)); }},
      {"list_directory fail",
       [&](const Paths& p) { return text(list_directory(p.folder, ListingErrors::fail)); }},
      {"file_status", [&](const Paths& p) { return text(file_status(p.folder)); }},
      {"regular_file_size", [&](const Paths& p) { return text(regular_file_size(p.file)); }},
      {"real_path", [&](const Paths& p) { return text(real_path(p.folder)); }},
      {"read_whole_file", [&](const Paths& p) { return text(read_whole_file(p.file)); }},
      {"create_directories usual",
       [&](const Paths& p) { return text(create_directories(p.fresh, NewEntryAccess::usual)); }},
      {"create_directories owner_only",
       [&](const Paths& p) {
         return text(create_directories(p.fresh, NewEntryAccess::owner_only));
       }},
      {"make_directory", [&](const Paths& p) { return text(make_directory(p.fresh)); }},
      {"open read", [&](const Paths& p) { return text(File::open(p.file, OpenMode::read)); }},
      {"open write_truncate",
       [&](const Paths& p) { return text(File::open(p.file, OpenMode::write_truncate)); }},
      {"open create_new",
       [&](const Paths& p) { return text(File::open(p.fresh, OpenMode::create_new)); }},
      {"rename from", [&](const Paths& p) { return text(rename_file(p.file, p.root / "moved")); }},
      {"rename to", [&](const Paths& p) { return text(rename_file(p.root / "file", p.fresh)); }},
      {"remove_file", [&](const Paths& p) { return text(remove_file(p.file)); }},
      {"replace_file_atomically",
       [&](const Paths& p) { return text(replace_file_atomically(p.file, "new")); }},
      {"create_private_file_exclusively",
       [&](const Paths& p) { return text(create_private_file_exclusively(p.fresh, "new")); }},
      {"restrict_to_owner", [&](const Paths& p) { return text(restrict_to_owner(p.file)); }},
      {"move_to_trash", [&](const Paths& p) { return text(move_to_trash(p.folder)); }},
  };
  TempDir data;
  // Should a case reach the trash, it is this test's own (GIO reads this once per process).
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  for (const auto& [call, run] : cases) {
    SCOPED_TRACE(call);
    TempDir tmp;
    fs::create_directory(tmp / "a");
    put(tmp / "a/kept", "kept");
    put(tmp / "file", "content");
    ::chmod((tmp / "file").c_str(), 0644);
    const auto cut = [&](const char* name, const char* rest) {
      return (tmp / name).string() + std::string(1, '\0') + rest;
    };
    const Paths paths{tmp.path(), cut("a", "/x"), cut("file", ".txt"), cut("new", "/x")};
    const auto before = folder_snapshot(tmp.path());
    EXPECT_EQ(run(paths), "Invalid argument (os error 22)");
    EXPECT_EQ(folder_snapshot(tmp.path()), before) << "the folder changed";
    EXPECT_TRUE(fs::is_empty(data.path())) << "something went to the trash";
  }
}

} // namespace
} // namespace qlm::platform
