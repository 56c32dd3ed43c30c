// Uploads against the device emulator: the request forms, progress and every error text.
#include "device/upload_file.hpp"
#include "device/upload_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <tuple>

#include "events.hpp"
#include "fake_device.hpp"
#include "support/form_encoding.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EventLog;
using testing::FakeDevice;
using testing::kToken;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Fixed seed 42, so every test here gets the same bytes for a given length and a failing run can
// be repeated byte for byte.
std::string random_bytes(std::size_t n) {
  return testing::random_bytes(n, 42);
}

// Both query values pass through uri_component_encode, so a blank or reserved character in the
// folder or file name stays inside its own value instead of splitting or ending the query.
std::string upload_url(const FakeDevice& dev, const std::string& folder, const std::string& name) {
  return dev.base_url() + "/api/upload?path=" + uri_component_encode(folder) +
         "&filename=" + uri_component_encode(name);
}

// One single-file upload with the emulator's token, its certificate fingerprint and the blocking
// client; every progress value the upload reports lands in `events`.
Result<std::string> upload(const EventLog& events, const FakeDevice& dev, const fs::path& local,
                           const std::string& url) {
  return upload_file_with(events.app(),
                          UploadFileArgs{local.string(), url, kToken, "", dev.fingerprint()},
                          build_blocking_http_client);
}

// 3 MiB + 17 bytes is large enough to need several reads and is not a round multiple of any read
// size, so the last short piece is exercised too.
TEST(UploadFile, CompleteUploadStreamsOnePartWithItsLengthAndEndsWithTwoHundreds) {
  FakeDevice dev;
  TempDir tmp;
  const std::string bytes = random_bytes(3 * 1024 * 1024 + 17);
  write_file(tmp / "big file.bin", bytes);
  EventLog events;
  auto answer = upload(events, dev, tmp / "big file.bin",
                       upload_url(dev, "/storage/emulated/0", "big file.bin"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "success");
  EXPECT_EQ(read_file(dev.root() / "big file.bin"), bytes);

  auto v = events.values();
  // At least three values are needed so that both v[size-2] and v[size-1] exist and at least one
  // progress value comes before the two closing 100s.
  ASSERT_GE(v.size(), 3u);
  EXPECT_TRUE(events.rises());
  EXPECT_EQ(events.count_of(100), 2u);
  // The first of the two 100s comes when the whole file has been read, the second when the device
  // has answered success.
  EXPECT_EQ(v[v.size() - 1], 100);
  EXPECT_EQ(v[v.size() - 2], 100);

  auto reqs = dev.requests("/api/upload");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["authorization"], std::string("Bearer ") + kToken);
  // A body that is not chunked but carries a content length means its full size, file plus part
  // head, is known before sending starts.
  EXPECT_EQ(r["chunked"], false);
  EXPECT_FALSE(r["contentLength"].is_null());
  ASSERT_EQ(r["multipart"].size(), 1u);
  EXPECT_EQ(r["multipart"][0]["name"], "file");
  EXPECT_EQ(r["multipart"][0]["filename"], "big file.bin");
  EXPECT_EQ(r["multipart"][0]["contentType"], "application/octet-stream");
  EXPECT_EQ(r["multipart"][0]["length"], bytes.size());
}

// Every read of the body is an event that the pages must take; reads of 64 KiB would send 65
// for this file.
TEST(UploadFile, BodyIsReadInPiecesOfHalfAMebibyte) {
  FakeDevice dev;
  TempDir tmp;
  // 4 MiB + 17 bytes at 512 KiB a read is 8 full pieces plus a 17-byte one, 9 reads; with the
  // closing 100 that is at least 10 values.
  const std::string bytes = random_bytes(4 * 1024 * 1024 + 17);
  write_file(tmp / "four.bin", bytes);
  EventLog events;
  auto answer =
      upload(events, dev, tmp / "four.bin", upload_url(dev, "/storage/emulated/0", "four.bin"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(dev.root() / "four.bin"), bytes);
  // Nine reads of the file, or ten where the part's own head takes room in the first one; then
  // the closing 100.
  EXPECT_GE(events.values().size(), 10u);
  EXPECT_LE(events.values().size(), 11u);
}

// Even a file of no bytes must still reach the device and create an empty file there.
TEST(UploadFile, EmptyFileGivesExactlyOneHundred) {
  FakeDevice dev;
  TempDir tmp;
  write_file(tmp / "empty", "");
  EventLog events;
  auto answer = upload(events, dev, tmp / "empty", upload_url(dev, "/storage/emulated/0", "empty"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Exactly {100}: no progress value comes before it, and no second 100 follows it.
  EXPECT_EQ(events.values(), (std::vector<long long>{100}));
  EXPECT_TRUE(fs::exists(dev.root() / "empty"));
  EXPECT_EQ(fs::file_size(dev.root() / "empty"), 0u);
}

// The error text is "Upload failed: status <code> <reason> - <body>"; the second fault gives the
// emulator's JSON body, the third forces an empty body so the text ends at "- ".
TEST(UploadFile, RefusedStatusesNameCodeReasonAndBody) {
  struct Case {
    std::vector<std::string> faults;
    std::string token;
    std::string want;
  } cases[] = {
      {{}, "wrong-token", "Upload failed: status 401 Unauthorized - "},
      {{"--fault", "/api/upload:status=500"},
       kToken,
       "Upload failed: status 500 Internal Server Error - {\"error\":\"Forced status 500\"}"},
      {{"--fault", "/api/upload:status=500,body="},
       kToken,
       "Upload failed: status 500 Internal Server Error - "},
  };
  for (const auto& c : cases) {
    // A fresh device per case, so the faults of one case and the file it may leave behind cannot
    // affect the next.
    FakeDevice dev(c.faults);
    TempDir tmp;
    write_file(tmp / "f.txt", "hello");
    EventLog events;
    auto answer = upload_file_with(
        events.app(),
        UploadFileArgs{(tmp / "f.txt").string(), upload_url(dev, "/storage/emulated/0", "f.txt"),
                       c.token, "/storage/emulated/0", dev.fingerprint()},
        build_blocking_http_client);
    ASSERT_FALSE(answer.ok()) << c.want;
    // Only the 500 cases have a body the test fixes; for the 401 the body is the device's own, so
    // just the prefix up to "- " is compared.
    if (c.token == kToken)
      EXPECT_EQ(answer.error(), c.want);
    else
      EXPECT_EQ(answer.error().rfind(c.want, 0), 0u) << answer.error();
    // A failed upload never sends the final 100; only the read of the whole file did.
    EXPECT_LE(events.count_of(100), 1u) << c.want;
    // A refused upload must leave no file under the device's root.
    EXPECT_FALSE(fs::exists(dev.root() / "f.txt"));
  }
}

// Each case is refused before any connection: a directory yields the operating system's own text,
// and "x/../a folder" is refused for its ".." segment although it would resolve to an existing
// folder.
TEST(UploadFile, LocalProblemsFailBeforeAnythingIsSent) {
  FakeDevice dev;
  TempDir tmp;
  fs::create_directories(tmp / "a folder");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {(tmp / "a folder").string(), "Is a directory (os error 21)"},
      {(tmp / "missing.txt").string(), "Local file does not exist"},
      {(tmp / "x/../a folder").string(), "Path traversal detected: path must not contain '..'"},
  };
  for (const auto& c : cases) {
    EventLog events;
    auto answer = upload(events, dev, c.path, upload_url(dev, "/storage/emulated/0", "x"));
    ASSERT_FALSE(answer.ok()) << c.path;
    EXPECT_EQ(answer.error(), c.want);
    // No progress value at all, not even a 100, for a local refusal.
    EXPECT_TRUE(events.values().empty());
  }
  // The device is shared by all three cases, so one empty request log shows that none of them sent
  // anything.
  EXPECT_TRUE(dev.requests().empty());
}

// --- folder upload -------------------------------------------------------------------------

struct Step {
  std::string kind; // "mkdir" or "upload"
  std::string a;    // mkdir: name; upload: folder (query "path")
  std::string b;    // mkdir: parent path; upload: file name (query "filename")
  // The defaulted comparison checks kind, a and b in that order; EXPECT_EQ on vectors of steps
  // relies on it.
  bool operator==(const Step&) const = default;
};

// Lets gtest print each Step of a mismatched vector as kind(a, b).
std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << s.kind << "(" << s.a << ", " << s.b << ")";
}

// Walks the device's request log in arrival order; a mkdir takes name and parent from its JSON
// body, an upload takes the first and second query values, so the query must carry path before
// filename. Other requests are skipped.
std::vector<Step> steps_from_log(const FakeDevice& dev) {
  std::vector<Step> steps;
  for (const auto& r : dev.requests()) {
    if (r["path"] == "/api/mkdir")
      steps.push_back({"mkdir", r["json"]["name"], r["json"]["path"]});
    else if (r["path"] == "/api/upload")
      steps.push_back({"upload", r["query"][0][1], r["query"][1][1]});
  }
  return steps;
}

// Returns on the first entry listed: true only if that entry is `name`, and false for an empty
// folder.
bool lists_first(const fs::path& folder, const std::string& name) {
  for (const auto& e : fs::directory_iterator(folder))
    return e.path().filename() == name;
  return false;
}

// A Photos folder holding `file` and 2020/b.jpg; true when the file system lists `file` first.
bool make_photos(const fs::path& at, const std::string& file) {
  write_file(at / "Photos" / file, "aa");
  write_file(at / "Photos/2020/b.jpg", "bbb");
  return lists_first(at / "Photos", file);
}

TEST(UploadFolder, PhotosExampleFollowsTheListingOrderBothWays) {
  // Which of the file and 2020 the file system lists first is its own business (hash order on
  // ext4, creation order elsewhere); probe names until each order has a fixture.
  std::optional<std::string> file_first_name, folder_first_name;
  // i = -1 tries "a.jpg" first, then p0.jpg to p199.jpg, each in a fresh folder, stopping once
  // both orders have a name.
  for (int i = -1; i < 200 && !(file_first_name && folder_first_name); ++i) {
    TempDir probe;
    const std::string name = i < 0 ? "a.jpg" : "p" + std::to_string(i) + ".jpg";
    (make_photos(probe.path(), name) ? file_first_name : folder_first_name).emplace(name);
  }
  // If 201 names never produced one of the orders, the test cannot build both fixtures and stops
  // here.
  ASSERT_TRUE(file_first_name && folder_first_name);

  for (bool file_first : {true, false}) {
    const std::string a = file_first ? *file_first_name : *folder_first_name;
    FakeDevice dev;
    TempDir tmp;
    // The order found while probing is checked again for this fresh folder, so a listing that
    // differs here fails the fixture instead of the step comparison.
    ASSERT_EQ(make_photos(tmp.path(), a), file_first);
    EventLog events;
    auto done =
        upload_folder_with(events.app(),
                           UploadFolderArgs{(tmp / "Photos").string(), dev.address(), kToken,
                                            "/storage/emulated/0", dev.fingerprint()},
                           build_blocking_http_client);
    ASSERT_TRUE(done.ok()) << done.error();
    const std::string root = "/storage/emulated/0";
    // The folder is walked depth first in listing order: a subfolder is made and filled before the
    // entries listed after it.
    std::vector<Step> want;
    if (file_first)
      want = {{"mkdir", "Photos", root},
              {"upload", root + "/Photos", a},
              {"mkdir", "2020", root + "/Photos"},
              {"upload", root + "/Photos/2020", "b.jpg"}};
    else
      want = {{"mkdir", "Photos", root},
              {"mkdir", "2020", root + "/Photos"},
              {"upload", root + "/Photos/2020", "b.jpg"},
              {"upload", root + "/Photos", a}};
    EXPECT_EQ(steps_from_log(dev), want) << (file_first ? "file first" : "folder first");
    EXPECT_EQ(read_file(dev.root() / "Photos" / a), "aa");
    EXPECT_EQ(read_file(dev.root() / "Photos/2020/b.jpg"), "bbb");
    // 5 bytes in all: 2 then 3, or 3 then 2; then the final 100.
    EXPECT_EQ(events.values(), (std::vector<long long>{file_first ? 40 : 60, 100, 100}));
  }
}

// The query here is form-encoded: "/" becomes %2F, a blank becomes "+", and a literal "+" becomes
// %2B, so a+b c.txt cannot be read back as "a b c.txt".
TEST(UploadFolder, NamesWithBlanksAndPlusAreFormEncoded) {
  FakeDevice dev;
  TempDir tmp;
  write_file(tmp / "My Files/a+b c.txt", "x");
  write_file(tmp / "My Files/also here.txt", "y");
  EventLog events;
  auto done = upload_folder_with(events.app(),
                                 UploadFolderArgs{(tmp / "My Files").string(), dev.address(),
                                                  kToken, "/storage/emulated/0", dev.fingerprint()},
                                 build_blocking_http_client);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_file(dev.root() / "My Files/a+b c.txt"), "x");
  auto mk = dev.requests("/api/mkdir");
  ASSERT_EQ(mk.size(), 1u); // one folder, one mkdir, however many files
  EXPECT_EQ(mk[0]["json"]["name"], "My Files");
  bool saw = false;
  // The request is found by its part's file name because the two files may be sent in either
  // order; `saw` makes sure it was found at all.
  for (const auto& r : dev.requests("/api/upload")) {
    if (r["multipart"][0]["filename"] != "a+b c.txt")
      continue;
    saw = true;
    EXPECT_NE(r["target"].get<std::string>().find(
                  "?path=%2Fstorage%2Femulated%2F0%2FMy+Files&filename=a%2Bb+c.txt"),
              std::string::npos)
        << r["target"];
  }
  EXPECT_TRUE(saw);
}

TEST(UploadFolder, BackslashesStayInTheNamesTheyBelongTo) {
  // On this system a backslash is an ordinary character of a name, not a separator: a file
  // a\b.txt is one file, and a folder x\y is one folder, on the device as here.
  FakeDevice dev;
  TempDir tmp;
  write_file(tmp / "B/a\\b.txt", "ab");
  write_file(tmp / "B/x\\y/inner.txt", "in");
  write_file(tmp / "B/end\\", "e");
  EventLog events;
  auto done = upload_folder_with(events.app(),
                                 UploadFolderArgs{(tmp / "B").string(), dev.address(), kToken,
                                                  "/storage/emulated/0", dev.fingerprint()},
                                 build_blocking_http_client);
  ASSERT_TRUE(done.ok()) << done.error();
  const std::string root = "/storage/emulated/0";
  std::vector<Step> steps = steps_from_log(dev);
  // The first step is left in place because the mkdir of B must come before everything; the rest
  // follow listing order, so they are sorted by kind, then a, then b before comparing.
  std::sort(steps.begin() + 1, steps.end(), [](const Step& l, const Step& r) {
    return std::tie(l.kind, l.a, l.b) < std::tie(r.kind, r.a, r.b);
  });
  EXPECT_EQ(steps, (std::vector<Step>{{"mkdir", "B", root},
                                      {"mkdir", "x\\y", root + "/B"},
                                      {"upload", root + "/B", "a\\b.txt"},
                                      {"upload", root + "/B", "end\\"},
                                      {"upload", root + "/B/x\\y", "inner.txt"}}));
  EXPECT_EQ(read_file(dev.root() / "B/a\\b.txt"), "ab");
  EXPECT_EQ(read_file(dev.root() / "B/x\\y/inner.txt"), "in");
  // No folder "a" or "x" on the device shows that neither name was split at its backslash.
  EXPECT_FALSE(fs::exists(dev.root() / "B/a"));
  EXPECT_FALSE(fs::exists(dev.root() / "B/x"));
}

TEST(UploadFolder, RootParentGivesDoubleSlashes) {
  FakeDevice dev;
  TempDir tmp;
  write_file(tmp / "D/f.txt", "x");
  EventLog events;
  auto done = upload_folder_with(
      events.app(),
      UploadFolderArgs{(tmp / "D").string(), dev.address(), kToken, "/", dev.fingerprint()},
      build_blocking_http_client);
  // "/" is no volume of the device: the mkdir is refused (ignored), the upload fails.
  ASSERT_FALSE(done.ok());
  // The refused mkdir does not stop the walk; the failure comes from the upload, named by its
  // file.
  EXPECT_EQ(done.error().rfind("Upload failed for f.txt: ", 0), 0u) << done.error();
  // Parent and folder name are joined as parent + "/" + name without trimming, so "/" and "D" give
  // "//D".
  EXPECT_EQ(steps_from_log(dev),
            (std::vector<Step>{{"mkdir", "D", "/"}, {"upload", "//D", "f.txt"}}));
}

TEST(UploadFolder, ThirdOfFiveRefusedStopsThere) {
  FakeDevice dev;
  TempDir tmp;
  for (const char* n : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"})
    write_file(tmp / "Five" / n, n);
  std::vector<std::string> order;
  // The third file is taken from the local listing, because the upload sends files in that order.
  for (const auto& e : fs::directory_iterator(tmp / "Five"))
    order.push_back(e.path().filename());
  // A folder already standing where the third file should go makes the device answer 500.
  write_file(dev.root() / "Five" / order[2] / "occupied", "");
  EventLog events;
  auto done = upload_folder_with(events.app(),
                                 UploadFolderArgs{(tmp / "Five").string(), dev.address(), kToken,
                                                  "/storage/emulated/0", dev.fingerprint()},
                                 build_blocking_http_client);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().rfind("Upload failed for " + order[2] + ": {\"error\":", 0), 0u)
      << done.error();
  // Unlike a single-file upload, the folder error is "Upload failed for <name>: <body>" and
  // carries no status.
  EXPECT_EQ(done.error().find("500"), std::string::npos) << "the status is not part of the text";
  // Three upload requests: the first two succeed, the third is refused, and nothing after it is
  // tried.
  EXPECT_EQ(dev.requests("/api/upload").size(), 3u);
  EXPECT_TRUE(fs::is_regular_file(dev.root() / "Five" / order[0]));
  EXPECT_TRUE(fs::is_regular_file(dev.root() / "Five" / order[1]));
  EXPECT_FALSE(fs::exists(dev.root() / "Five" / order[3]));
  EXPECT_FALSE(fs::exists(dev.root() / "Five" / order[4]));
  EXPECT_EQ(events.count_of(100), 0u);
}

// A tree holding only folders has no bytes to send: not even a mkdir goes out, and the only value
// is the closing 100.
TEST(UploadFolder, EmptyTreeSendsNothingAndAnswersWithOneHundred) {
  FakeDevice dev;
  TempDir tmp;
  fs::create_directories(tmp / "E/only/folders");
  EventLog events;
  auto done = upload_folder_with(events.app(),
                                 UploadFolderArgs{(tmp / "E").string(), dev.address(), kToken,
                                                  "/storage/emulated/0", dev.fingerprint()},
                                 build_blocking_http_client);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(events.values(), (std::vector<long long>{100}));
  EXPECT_TRUE(dev.requests().empty());
}

TEST(UploadFolder, LocalRefusalsSendNothing) {
  FakeDevice dev;
  TempDir tmp;
  write_file(tmp / "L/sub/f.txt", "f");
  // The link sub/up leads back to L, so following links while walking L would never end; this is
  // refused as a link loop.
  fs::create_directory_symlink(tmp / "L", tmp / "L/sub/up");
  write_file(tmp / "plain.txt", "p");
  struct Case {
    std::string path;
    std::string want_start;
  } cases[] = {
      {(tmp / "L").string(), "Folder link loop: "},
      {(tmp / "plain.txt").string(), "Local folder does not exist or is not a directory"},
      {(tmp / "nope").string(), "Local folder does not exist or is not a directory"},
      {(tmp / "L/../L").string(), "Path traversal detected: path must not contain '..'"},
  };
  for (const auto& c : cases) {
    EventLog events;
    auto done = upload_folder_with(
        events.app(),
        UploadFolderArgs{c.path, dev.address(), kToken, "/storage/emulated/0", dev.fingerprint()},
        build_blocking_http_client);
    ASSERT_FALSE(done.ok()) << c.path;
    EXPECT_EQ(done.error().rfind(c.want_start, 0), 0u) << done.error();
    EXPECT_TRUE(events.values().empty());
  }
  EXPECT_TRUE(dev.requests().empty());
}

// "S/" and "S/." name the folder S as "S" does, and the upload keeps its level: S is made on the
// device and the files go inside it, never straight into the remote parent.
TEST(UploadFolder, APathEndingInSlashesOrDotsUploadsTheFolderItNames) {
  const std::string root = "/storage/emulated/0";
  const std::vector<Step> want = {{"mkdir", "S", root},
                                  {"mkdir", "sub", root + "/S"},
                                  {"upload", root + "/S", "a.txt"},
                                  {"upload", root + "/S/sub", "b.txt"}};
  // All steps are sorted, the first mkdir included; `want` is already in that order, since "S"
  // sorts before "sub" and ".../S" before ".../S/sub".
  const auto sorted_steps = [](const FakeDevice& dev) {
    std::vector<Step> steps = steps_from_log(dev);
    std::sort(steps.begin(), steps.end(), [](const Step& l, const Step& r) {
      return std::tie(l.kind, l.a, l.b) < std::tie(r.kind, r.a, r.b);
    });
    return steps;
  };
  TempDir tmp;
  write_file(tmp / "S/a.txt", "a");
  write_file(tmp / "S/sub/b.txt", "b");
  // A fresh device for each spelling keeps its request log separate; the local folder is shared
  // because nothing changes it.
  for (const std::string tail : {"", "/", "//", "/.", "/./", "/.//", "/./.", "/././"}) {
    SCOPED_TRACE("S" + tail);
    FakeDevice dev;
    EventLog events;
    auto done = upload_folder_with(events.app(),
                                   UploadFolderArgs{(tmp / "S").string() + tail, dev.address(),
                                                    kToken, root, dev.fingerprint()},
                                   build_blocking_http_client);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(sorted_steps(dev), want);
    EXPECT_EQ(read_file(dev.root() / "S/a.txt"), "a");
    EXPECT_EQ(read_file(dev.root() / "S/sub/b.txt"), "b");
  }
  // "." alone names the current folder, which has a name of its own.
  const fs::path started_in = fs::current_path();
  // The working directory belongs to the whole process; it is restored below, and the loop uses
  // EXPECT rather than ASSERT so no failure can return before that.
  fs::current_path(tmp / "S");
  for (const std::string dot : {".", "./", "./."}) {
    SCOPED_TRACE(dot);
    FakeDevice dev;
    EventLog events;
    auto done = upload_folder_with(
        events.app(), UploadFolderArgs{dot, dev.address(), kToken, root, dev.fingerprint()},
        build_blocking_http_client);
    EXPECT_TRUE(done.ok()) << done.error();
    // "." resolves to the folder S, so the remote folder is named S exactly as before.
    EXPECT_EQ(sorted_steps(dev), want);
  }
  fs::current_path(started_in);
}

} // namespace
} // namespace qlm
