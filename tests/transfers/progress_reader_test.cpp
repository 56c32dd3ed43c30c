/*
 * Tests ProgressReader, which reads a platform::File into a caller's buffer. For each read that
 * returns data, it adds the bytes to a shared counter and emits "transfer-progress" with
 * progress_percent of that counter over the total it was given. Streams come from std::tmpfile or
 * fopen and are handed over through platform::File::adopt_stream. A local EventLog records every
 * emitted name and payload.
 */
#include "device/progress_reader.hpp"
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qlm {
namespace {

struct EventLog {
  std::mutex mu;
  std::vector<std::string> names;
  std::vector<std::string> payloads;
  AppHandle handle() {
    AppHandle app;
    app.emit = [this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu);
      names.push_back(name);
      payloads.push_back(payload);
    };
    return app;
  }
};

// A stdio stream the platform takes over, so a test can hand the reader any open stream.
platform::File file_of(std::FILE* stream) {
  auto file = platform::File::adopt_stream(stream);
  EXPECT_TRUE(file.ok()) << file.error();
  // A failed adoption records a non-fatal failure and yields a default File, so the test still
  // runs and fails on its own checks.
  return file ? std::move(file).value() : platform::File();
}

platform::File temp_file_with(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Without the rewind the position would sit after the written bytes and the first read would
  // already be at end of file.
  std::rewind(f);
  return file_of(f);
}

TEST(ProgressPercent, TruncatesAndIsNotCapped) {
  struct Case {
    std::uint64_t done, total;
    std::uint32_t want;
  } cases[] = {{0, 0, 0},  {5, 0, 0},     {0, 10, 0},    {1, 3, 33},
               {2, 3, 66}, {10, 10, 100}, {11, 10, 110}, {(1ull << 40) - 1, 1ull << 40, 99}};
  // The percent is done*100/total truncated: 2 of 3 gives 66, 11 of 10 gives 110 uncapped, and a
  // zero total gives 0. Even (2^40-1) of 2^40 still gives 99.
  for (const auto& c : cases)
    EXPECT_EQ(progress_percent(c.done, c.total), c.want) << c.done << "/" << c.total;
}

TEST(ProgressReader, OneEventPerReadWithDataAndNoneAtTheEnd) {
  EventLog log;
  AppHandle app = log.handle();
  ProgressReader reader(app, make_progress_counter(), temp_file_with("0123456789"), 10);
  char buf[4];
  std::vector<std::size_t> sizes;
  std::string got;
  for (;;) {
    auto n = reader.read_with_progress(buf);
    ASSERT_TRUE(n.ok()) << n.error();
    sizes.push_back(*n);
    if (*n == 0)
      break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "0123456789");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2, 0}));
  // A 4-byte buffer yields reads of 4, 4 and 2, so the counter reaches 4, 8 and 10 of 10 and emits
  // 40, 80 and 100. The final zero-byte read emits nothing.
  EXPECT_EQ(log.payloads, (std::vector<std::string>{"40", "80", "100"}));
  for (const auto& name : log.names)
    EXPECT_EQ(name, "transfer-progress");
  // Reading again at the end stays silent.
  EXPECT_EQ(*reader.read_with_progress(buf), 0u);
  EXPECT_EQ(log.payloads.size(), 3u);
}

TEST(ProgressReader, ReadersOfOneCallShareTheCounter) {
  EventLog log;
  AppHandle app = log.handle();
  auto counter = make_progress_counter();
  char buf[64];
  {
    ProgressReader first(app, counter, temp_file_with("abc"), 8);
    while (*first.read_with_progress(buf) > 0) {
    }
  }
  {
    ProgressReader second(app, counter, temp_file_with("defgh"), 8);
    while (*second.read_with_progress(buf) > 0) {
    }
  }
  EXPECT_EQ(counter->load(), 8u);
  // The counter carries across readers. The first reaches 3 of 8, truncated to 37; the second adds
  // 5 for 8 of 8 and 100. Each file fits one 64-byte read, so there is one event per reader.
  EXPECT_EQ(log.payloads, (std::vector<std::string>{"37", "100"}));
}

TEST(ProgressReader, EmptyFileEmitsNothing) {
  EventLog log;
  AppHandle app = log.handle();
  ProgressReader reader(app, make_progress_counter(), temp_file_with(""), 0);
  char buf[16];
  EXPECT_EQ(*reader.read_with_progress(buf), 0u);
  EXPECT_TRUE(log.payloads.empty());
}

TEST(ProgressReader, AFailingEmissionChangesNothing) {
  AppHandle app;
  // Every emission throws, yet the read must still succeed with its 3 bytes: the exception must
  // not reach the caller.
  app.emit = [](const std::string&, const std::string&) { throw std::runtime_error("gone"); };
  ProgressReader reader(app, make_progress_counter(), temp_file_with("xyz"), 3);
  char buf[16];
  auto n = reader.read_with_progress(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3u);
}

TEST(ProgressReader, ReadErrorIsTheFileSystemsText) {
  // A folder opens for reading on POSIX but every read fails with EISDIR.
  auto dir = std::filesystem::temp_directory_path();
  std::FILE* f = std::fopen(dir.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EventLog log;
  AppHandle app = log.handle();
  ProgressReader reader(app, make_progress_counter(), file_of(f), 10);
  char buf[16];
  auto n = reader.read_with_progress(buf);
  ASSERT_FALSE(n.ok());
  // The error is the OS message with its errno in parentheses, and a failed read emits no
  // progress.
  EXPECT_EQ(n.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(log.payloads.empty());
}

} // namespace
} // namespace qlm
