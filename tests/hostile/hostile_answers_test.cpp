// A device that answers with more than any real folder holds, or never stops answering: each
// command runs through qlm-cmd (the real dispatcher) in a child process of its own, so that its
// peak memory (wait4's ru_maxrss) can be bounded; the device is the scripted TLS server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_run.hpp"
#include "listing.hpp"
#include "support/json_write.hpp"
#include "tests/http/tls_test_server.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::Reply;
using test::SeenRequest;

// The sanitizers' shadow memory and quarantine make peak memory meaningless, and AddressSanitizer
// reserves far more address space than any limit worth setting; there the texts and the stopped
// reads are still checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif

constexpr std::size_t kKeptBytes = 64 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kVolume = "/storage/emulated/0";

// What a hostile device streams after a refusal: numbered lines, so that the kept part can only
// be the first 64 KiB, not some other 64 KiB of the stream.
std::string numbered_lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    out += "failure line " + std::string(8 - n.size(), '0') + n + "\n";
  }
  return out;
}
const std::string kRefusalHead = "Something broke: ";
// Enough lines to pass 64 KiB on their own; the endless tail repeats the rest.
const std::string kRefusalLines = numbered_lines(3000);
std::string first_kept_bytes() {
  return (kRefusalHead + kRefusalLines).substr(0, kKeptBytes);
}

class ScriptedDevice {
public:
  using Script = std::function<Reply(const SeenRequest&)>;
  explicit ScriptedDevice(Script script)
      : script_(std::move(script)),
        server_(id_, [this](const SeenRequest& r) { return script_(r); }) {}
  const test::TlsTestServer& server() const { return server_; }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  const std::string& fingerprint() const { return id_.fingerprint; }

  // True once `count` endless bodies have ended because the client closed the connection.
  bool endless_bodies_end(int count) const {
    for (auto waited = 0ms; waited < 5000ms; waited += 20ms) {
      if (server_.endless_bodies_ended() >= count)
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

private:
  test::TestIdentity id_ = test::make_identity();
  Script script_;
  test::TlsTestServer server_;
};

Reply refusal(int status, std::string body, std::string endless = {}) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  r.endless = std::move(endless);
  return r;
}

Reply endless_refusal() {
  return refusal(500, kRefusalHead + kRefusalLines, kRefusalLines);
}

// The same refusal with a body that ends (short of the limit): the command's baseline memory.
Reply calm_refusal() {
  return refusal(500, kRefusalHead + "short");
}

Reply listing_reply(std::string body) {
  Reply r;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

bool target_starts(const SeenRequest& r, std::string_view path) {
  return r.target.compare(0, path.size(), path) == 0;
}

struct Answer {
  hostile::ChildOutcome child;
  std::optional<std::string> error; // the command's error text, when it answered one
};

class HostileAnswers : public ::testing::Test {
protected:
  fs::path work =
      fs::temp_directory_path() / ("qlm-hostile-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());

  void SetUp() override { fs::create_directories(work / "data"); }
  void TearDown() override { fs::remove_all(work); }

  Answer run(const std::string& command, const json& args,
             std::chrono::milliseconds time_limit = 15s) {
    hostile::ChildLimits limits;
    limits.time_limit = time_limit;
    if (!kMemoryIsMeasured)
      limits.address_space_bytes = 0;
    Answer a;
    a.child = hostile::run_child(
        {QLM_CMD_BIN, command, args.dump()},
        {"XDG_DATA_HOME=" + (work / "data").string(), "HOME=" + work.string(),
         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", "no_proxy=*", "NO_PROXY=*"},
        limits);
    try {
      json line = json::parse(a.child.out);
      if (line.contains("error"))
        a.error = line["error"].get<std::string>();
    } catch (const json::exception&) {
    }
    return a;
  }

  static std::string describe(const Answer& a) {
    return "exit " + std::to_string(a.child.exit_code) + ", signal " +
           std::to_string(a.child.signal) + (a.child.timed_out ? ", timed out" : "") + ", " +
           std::to_string(a.child.peak_rss_kib / 1024) + " MiB, out: " + a.child.out.substr(0, 200);
  }
};

// One command against a device that refuses it and then streams without end.
struct RefusedCase {
  const char* what;
  std::string command;
  // The endpoints that refuse; every other request is answered as a device would (a listing of
  // one file, a ticket, {"ok":true}).
  std::vector<std::string> refusing;
  std::function<json(const ScriptedDevice&, const fs::path& work)> args;
  std::string want;   // the error text, or (for a folder download's count) how it begins
  int endless_bodies; // how many refusals the command meets
};

std::string body_in_error(const std::string& before) {
  return before + first_kept_bytes() + " (truncated)";
}

TEST_F(HostileAnswers, RefusedBodiesAreCutAt64KiBAndTheReadingStops) {
  const std::string tree = std::string(kVolume) + "/T";
  auto folder_download = [tree](const ScriptedDevice& d, const fs::path& w) {
    return json{{"remotePath", tree},
                {"localParentPath", (w / "into").string()},
                {"token", "t"},
                {"remoteIp", d.address()},
                {"certFingerprint", d.fingerprint()}};
  };
  const RefusedCase cases[] = {
      {"single download",
       "download_file_from_android",
       {"/api/download"},
       [](const ScriptedDevice& d, const fs::path& w) {
         return json{{"remoteUrl", d.url("/api/download?path=%2Fx")},
                     {"token", "t"},
                     {"localPath", (w / "got" / "x.bin").string()},
                     {"certFingerprint", d.fingerprint()}};
       },
       body_in_error("Download failed: status 500 Internal Server Error - "),
       1},
      {"single upload",
       "upload_file_to_android",
       {"/api/upload"},
       [](const ScriptedDevice& d, const fs::path& w) {
         std::ofstream(w / "up.txt") << "payload";
         return json{{"localPath", (w / "up.txt").string()},
                     {"remoteUrl", d.url("/api/upload?path=%2Fx")},
                     {"token", "t"},
                     {"remoteFolder", "/x"},
                     {"certFingerprint", d.fingerprint()}};
       },
       body_in_error("Upload failed: status 500 Internal Server Error - "),
       1},
      {"device request",
       "qlm_api_request",
       {"/api/auth"},
       [](const ScriptedDevice& d, const fs::path&) {
         return json{{"method", "POST"},
                     {"url", d.url("/api/auth")},
                     {"bodyJson", "{\"pin\":\"1234\"}"},
                     {"certFingerprint", d.fingerprint()}};
       },
       body_in_error("HTTP error 500: "),
       1},
      {"folder upload: the new folder and the file refused",
       "upload_folder_to_android",
       {"/api/mkdir", "/api/upload"},
       [](const ScriptedDevice& d, const fs::path& w) {
         fs::create_directories(w / "up");
         std::ofstream(w / "up" / "f.txt") << "payload";
         return json{{"localPath", (w / "up").string()},
                     {"remoteIp", d.address()},
                     {"token", "t"},
                     {"remoteParentFolder", "/x"},
                     {"certFingerprint", d.fingerprint()}};
       },
       body_in_error("Upload failed for f.txt: "),
       2},
      {"folder download: the listing refused",
       "download_folder_from_android",
       {"/api/browse"},
       folder_download,
       "Failed to browse remote folder " + tree + ": status 500 Internal Server Error",
       1},
      {"folder download: the ticket refused",
       "download_folder_from_android",
       {"/api/download-ticket"},
       folder_download,
       "Download incomplete: 1 of 1 files were skipped",
       1},
      {"folder download: the file refused",
       "download_folder_from_android",
       {"/api/download?"},
       folder_download,
       "Download incomplete: 1 of 1 files were skipped",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work / "into");
    fs::remove_all(work / "got");
    enum class Refusals { calm, endless };
    auto device_for = [&](Refusals kind) {
      return std::make_unique<ScriptedDevice>([&c, kind, tree](const SeenRequest& r) {
        for (const auto& path : c.refusing)
          if (target_starts(r, path))
            return kind == Refusals::endless ? endless_refusal() : calm_refusal();
        if (target_starts(r, "/api/browse"))
          return listing_reply(json{
              {"items", json::array({{{"name", "a.txt"}, {"path", tree + "/a.txt"}, {"size", 1}}})}}
                                   .dump());
        if (target_starts(r, "/api/download-ticket"))
          return listing_reply("{\"ticket\":\"k\"}");
        return listing_reply("{\"ok\":true}");
      });
    };
    auto calm_device = device_for(Refusals::calm);
    const Answer calm = run(c.command, c.args(*calm_device, work));
    ASSERT_TRUE(calm.error) << describe(calm);

    auto device = device_for(Refusals::endless);
    const Answer a = run(c.command, c.args(*device, work));
    ASSERT_FALSE(a.child.timed_out) << describe(a);
    ASSERT_TRUE(a.error) << describe(a);
    if (c.command == "download_folder_from_android") {
      EXPECT_EQ(a.error->substr(0, c.want.size()), c.want);
    } else {
      EXPECT_EQ(*a.error, c.want);
    }
    // The connection was closed: nothing reads the rest of the stream, not even to drop it.
    EXPECT_TRUE(device->endless_bodies_end(c.endless_bodies))
        << device->server().endless_bodies_ended() << " of " << c.endless_bodies;
    EXPECT_FALSE(fs::exists(work / "got")) << "a refused download makes nothing local";
    if (kMemoryIsMeasured) {
      EXPECT_LT(a.child.peak_rss_kib, calm.child.peak_rss_kib + 16 * 1024)
          << describe(a) << "; calm: " << describe(calm);
    }
  }
}

TEST_F(HostileAnswers, AnswersReadWholeStopAtTheSizeLimit) {
  const std::string tree = std::string(kVolume) + "/T";
  const std::string limit_error =
      "The device's answer is larger than the 256 MiB limit; reading stopped there";
  // Entries that would go on for ever, and a stated length far past the limit.
  const std::string entry = "{\"name\":\"a.txt\",\"path\":\"" + tree + "/a.txt\",\"size\":1},";
  std::string entries;
  while (entries.size() < 64 * 1024)
    entries += entry;
  struct Case {
    const char* what;
    std::string command;
    json args;
    enum class Length { none, stated_past_the_limit } length;
  };
  auto endless_listing = [&](Case::Length length) {
    return std::make_unique<ScriptedDevice>([&entries, length](const SeenRequest&) {
      Reply r = listing_reply("{\"items\":[");
      r.endless = entries;
      if (length == Case::Length::stated_past_the_limit)
        r.headers.emplace_back("Content-Length", std::to_string(std::uint64_t{300} * kMiB));
      return r;
    });
  };
  for (auto length : {Case::Length::none, Case::Length::stated_past_the_limit}) {
    for (const std::string command : {"download_folder_from_android", "qlm_api_request"}) {
      SCOPED_TRACE(command + (length == Case::Length::none ? ", no length" : ", long length"));
      auto device = endless_listing(length);
      const std::string browse = device->url("/api/browse?path=%2Fx");
      const json args =
          command == "qlm_api_request"
              ? json{{"method", "GET"}, {"url", browse}, {"certFingerprint", device->fingerprint()}}
              : json{{"remotePath", tree},
                     {"localParentPath", (work / "into").string()},
                     {"token", "t"},
                     {"remoteIp", device->address()},
                     {"certFingerprint", device->fingerprint()}};
      const Answer a = run(command, args, 30s);
      ASSERT_FALSE(a.child.timed_out) << describe(a);
      ASSERT_TRUE(a.error) << describe(a);
      EXPECT_EQ(*a.error, limit_error);
      EXPECT_TRUE(device->endless_bodies_end(1));
      // Sent: what was read up to the limit, and what the socket buffers held besides.
      EXPECT_LT(device->server().endless_bytes_sent(), 300 * kMiB);
      if (length == Case::Length::stated_past_the_limit) {
        EXPECT_LT(device->server().endless_bytes_sent(), 64 * kMiB) << "refused on its head";
      }
      if (kMemoryIsMeasured) {
        EXPECT_LT(a.child.peak_rss_kib, (256 + 64) * 1024) << describe(a);
      }
    }
  }
}

TEST_F(HostileAnswers, ALargeListingIsParsedIntoRecordsInBoundedMemory) {
  const std::string tree = std::string(kVolume) + "/DCIM/Camera";
  auto walk = [&](const hostile::Listing& listing) {
    const auto body = std::make_shared<const std::string>(listing.body);
    ScriptedDevice device([&body](const SeenRequest&) {
      Reply r = listing_reply({});
      r.shared_body = body;
      return r;
    });
    fs::remove_all(work / "into");
    const Answer a = run("download_folder_from_android",
                         {{"remotePath", tree},
                          {"localParentPath", (work / "into").string()},
                          {"token", "t"},
                          {"remoteIp", device.address()},
                          {"certFingerprint", device.fingerprint()}},
                         60s);
    EXPECT_FALSE(a.child.timed_out) << describe(a);
    // Every entry was read and counted; none led outside the folder.
    const std::string n = std::to_string(listing.entries);
    const std::string want = "Download incomplete: " + n + " of " + n + " files were skipped";
    EXPECT_EQ(a.error.value_or("no error").substr(0, want.size()), want) << describe(a);
    return a;
  };
  // A phone's camera folder, and entries with nothing in them: the most entries per byte, each
  // of which once took several times its own size as a record.
  struct Shape {
    const char* what;
    std::function<hostile::Listing(std::size_t)> make;
  } shapes[] = {
      {"camera",
       [](std::size_t bytes) {
         return hostile::camera_listing(bytes, hostile::EntryNames::leave_the_folder);
       }},
      {"minimal", [](std::size_t bytes) { return hostile::minimal_listing(bytes); }},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const Answer baseline = walk(shape.make(64 * 1024));
    const auto big = shape.make(50 * kMiB);
    const Answer a = walk(big);
    if (kMemoryIsMeasured) {
      const std::uint64_t listing_kib = big.body.size() / 1024;
      EXPECT_LT(a.child.peak_rss_kib, baseline.child.peak_rss_kib + 2 * listing_kib)
          << describe(a) << "; baseline " << describe(baseline);
    }
  }
}

// A device request's answer is printed whole as qlm-cmd's one line, to the byte, and a large
// one is held once: received, escaped where it lies and handed out without a second copy.
TEST_F(HostileAnswers, ADeviceRequestsAnswerIsPrintedWholeInBoundedMemory) {
  const auto listing = hostile::camera_listing(50 * kMiB, hostile::EntryNames::leave_the_folder);
  const auto big = std::make_shared<const std::string>(listing.body);
  struct Case {
    const char* what;
    std::string type;
    std::string body;
    std::string want; // the line printed
  } cases[] = {
      {"small", "application/json", "{\"a\":\"x\\\"y\",\"t\":\"\t\"}",
       R"({"ok":"{\"a\":\"x\\\"y\",\"t\":\"\t\"}"})"},
      {"not UTF-8", "text/plain; charset=ISO-8859-1", "Ren\xE9", "{\"ok\":\"Ren\xC3\xA9\"}"},
      {"invalid UTF-8", "application/json", "a\xFF", "{\"ok\":\"a\xEF\xBF\xBD\"}"},
      {"empty", "application/json", "", R"({"ok":""})"},
      {"a listing", "application/json", "", "{\"ok\":" + to_compact_json(json(*big)) + "}"},
  };
  std::uint64_t small_peak_kib = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool large = c.want.size() > kMiB;
    ScriptedDevice device([&c, &big, large](const SeenRequest&) {
      Reply r;
      r.headers.emplace_back("Content-Type", c.type);
      r.body = c.body;
      if (large)
        r.shared_body = big;
      return r;
    });
    const Answer a = run("qlm_api_request",
                         {{"method", "GET"},
                          {"url", device.url("/api/browse?path=%2Fs")},
                          {"certFingerprint", device.fingerprint()}},
                         60s);
    ASSERT_FALSE(a.child.timed_out) << describe(a);
    EXPECT_TRUE(a.child.out == c.want + "\n") << describe(a);
    if (!large) {
      small_peak_kib = std::max(small_peak_kib, a.child.peak_rss_kib);
    } else if (kMemoryIsMeasured) {
      // Held twice (the body beside its escaped copy) would be twice the listing.
      EXPECT_LT(a.child.peak_rss_kib, small_peak_kib + big->size() * 3 / 2 / 1024)
          << describe(a) << "; a small answer's peak " << small_peak_kib << " KiB";
    }
  }
}

} // namespace
} // namespace qlm
