// The emulator's own behaviour, driven over HTTPS on 127.0.0.1: the client tests rely on it.
#include "fake_device_process.hpp"
#include "https_probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using qlm::testing::FakeDeviceProcess;
using qlm::testing::HttpAnswer;
using qlm::testing::HttpRequest;
using qlm::testing::https;
using qlm::testing::HttpsSession;

namespace {

// The one volume the emulator reports; the files under --root appear below this device path.
constexpr const char* kVolume = "/storage/emulated/0";
// Given as --token; the request log shows it sent as "Bearer " followed by the token.
constexpr const char* kToken = "test-token-1";

// The whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are created first, so the fixture can name deep paths directly.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The same seed always gives the same bytes, so reruns compare against identical content; each
// byte is the low 8 bits of one mt19937 draw.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen() & 0xff);
  return s;
}

// Captures only the command's standard output; callers that need standard error redirect it with
// 2>&1. Answers empty when popen fails.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p)
    return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p))
    out += buf;
  ::pclose(p);
  return out;
}

// "sha256 Fingerprint=AB:CD:..." -> "abcd..."
std::string openssl_fingerprint(const std::string& openssl_output) {
  std::string fp;
  // Without an '=' there is no fingerprint, and the result is empty.
  size_t eq = openssl_output.find('=');
  if (eq == std::string::npos)
    return fp;
  for (char c : openssl_output.substr(eq + 1))
    if (std::isxdigit(static_cast<unsigned char>(c)))
      fp.push_back(static_cast<char>(std::tolower(c)));
  return fp;
}

// Standard input is /dev/null, so s_client closes right after the handshake; the certificate it
// prints is piped into openssl x509 for its SHA-256.
std::string served_fingerprint(int port) {
  return openssl_fingerprint(
      run("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
          " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256"));
}

// One JSON object per line; a malformed line makes json::parse throw, which fails the test.
std::vector<json> read_log(const fs::path& p) {
  std::vector<json> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);)
    out.push_back(json::parse(line));
  return out;
}

class FakeDeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so every test gets its own fresh folder.
    char tmpl[] = "/tmp/fake-device-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    root_ = dir_ / "root";
    // The tree holds a 3000-byte photo, a text file, the empty folder Old and a folder name with a
    // space. outside/secret.txt lies beside the served root and is reachable only through the
    // escape symlink, which the path-escape tests use.
    write_file(root_ / "DCIM/Camera/IMG_0001.jpg", random_bytes(3000, 1));
    write_file(root_ / "DCIM/Camera/notes.txt", "hello\n");
    fs::create_directories(root_ / "DCIM/Camera/Old");
    fs::create_directories(root_ / "My Files");
    write_file(dir_ / "outside/secret.txt", "secret");
    fs::create_symlink(dir_ / "outside", root_ / "escape");
    log_ = dir_ / "requests.jsonl";
  }
  void TearDown() override {
    // The device goes first, because its destructor stops the emulator before the folder it serves
    // is removed.
    device_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The new process is built, and is ready, before the assignment destroys and stops the previous
  // one, so for a moment both run.
  FakeDeviceProcess& start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        "--root",        root_.string(), "--token",    kToken,
        "--request-log", log_.string(),  "--installs", (dir_ / "installs").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    device_ = std::make_unique<FakeDeviceProcess>(args);
    return *device_;
  }
  // base_url takes the first port from the readiness line.
  std::string url(const std::string& path_and_query) const {
    return device_->base_url() + path_and_query;
  }
  HttpAnswer get(const std::string& pq, const std::string& token = kToken) {
    HttpRequest r;
    r.url = url(pq);
    r.token = token;
    return https(r);
  }
  HttpAnswer post(const std::string& pq, const json& body, const std::string& token = kToken) {
    HttpRequest r;
    r.method = "POST";
    r.url = url(pq);
    r.token = token;
    r.json_body = body.dump();
    return https(r);
  }
  // Pairing goes out with an empty token, and the PIN as a JSON string.
  HttpAnswer pair(const std::string& pin) { return post("/api/auth", json{{"pin", pin}}, ""); }
  // The target name travels in the query; the part's filename is recorded but not used for the
  // stored file.
  HttpAnswer upload(const std::string& pq, const std::string& filename, const std::string& bytes) {
    HttpRequest r;
    r.method = "POST";
    r.url = url(pq);
    r.token = kToken;
    r.multipart = true;
    r.part_filename = filename;
    r.part_bytes = bytes;
    return https(r);
  }
  // EXPECT rather than ASSERT keeps the test running. A missing ticket comes back as "", and a
  // body that is not JSON makes json::parse throw.
  std::string ticket_for(const std::string& device_path) {
    HttpAnswer a = post("/api/download-ticket", json{{"path", device_path}});
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body).value("ticket", "");
  }

  fs::path dir_, root_, log_;
  std::unique_ptr<FakeDeviceProcess> device_;
};

TEST_F(FakeDeviceTest, RightPinPairsAndReportsTheServedCertificate) {
  start({"--pin", "4321"});
  HttpAnswer a = pair("4321");
  ASSERT_EQ(a.status, 200) << a.body;
  json j = json::parse(a.body);
  std::string token = j.at("token");
  // The test requires at least 16 characters; the value is compared with the readiness line's
  // fingerprint next.
  EXPECT_GE(token.size(), 16u);
  EXPECT_EQ(j.at("certFingerprint"), device_->fingerprint());
  // The new token opens the API; the pairing needed none.
  EXPECT_EQ(get("/api/volumes", token).status, 200);
}

TEST_F(FakeDeviceTest, WrongPinsAreRefusedThenLockedOut) {
  start({"--pin", "4321"});
  // Three wrong PINs in a row reach the limit.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(pair("0000").status, 401) << "attempt " << i;
  // Locked: even the right PIN is refused now.
  EXPECT_EQ(pair("4321").status, 429);
  EXPECT_EQ(pair("0000").status, 429);
}

// Trace: two failures, then the right PIN clears the count. Only the third failure after it locks.
// The 3.5 s sleep exceeds the 2 s lockout with margin.
TEST_F(FakeDeviceTest, LockoutEndsAndAGoodPinResetsTheCount) {
  start({"--pin", "4321", "--lockout-seconds", "2"});
  EXPECT_EQ(pair("0000").status, 401);
  EXPECT_EQ(pair("0000").status, 401);
  EXPECT_EQ(pair("4321").status, 200); // resets the count
  EXPECT_EQ(pair("0000").status, 401);
  EXPECT_EQ(pair("0000").status, 401);
  EXPECT_EQ(pair("0000").status, 401);
  EXPECT_EQ(pair("4321").status, 429);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(pair("4321").status, 200);
}

// Each case restarts the device. A non-numeric PIN, a missing PIN and a refused pairing all fail
// before any token is issued.
TEST_F(FakeDeviceTest, PairingRefusalsAndAnswerShapes) {
  struct Case {
    std::vector<std::string> args;
    json body;
    int status;
    std::string fingerprint_key; // expected key; empty: none
  } cases[] = {
      {{"--refuse-pairing"}, {{"pin", "1234"}}, 403, ""},
      {{}, json::object(), 400, ""},
      {{}, {{"pin", 1234}}, 400, ""},
      {{"--fingerprint-key", "cert_fingerprint"}, {{"pin", "1234"}}, 200, "cert_fingerprint"},
      {{"--fingerprint-key", "none"}, {{"pin", "1234"}}, 200, ""},
  };
  for (const auto& c : cases) {
    start(c.args);
    HttpAnswer a = post("/api/auth", c.body, "");
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 200) {
      json j = json::parse(a.body);
      // certFingerprint may appear only when it is the expected key. The "none" case, whose key is
      // empty, thus checks that neither spelling is present.
      EXPECT_FALSE(j.contains("certFingerprint") && c.fingerprint_key != "certFingerprint");
      if (!c.fingerprint_key.empty())
        EXPECT_EQ(j.at(c.fingerprint_key), device_->fingerprint());
      else
        EXPECT_FALSE(j.contains("cert_fingerprint"));
    }
  }
}

TEST_F(FakeDeviceTest, EveryEndpointButAuthWantsTheToken) {
  start();
  struct Call {
    std::string method, path;
  } calls[] = {
      {"GET", "/api/volumes"},
      {"GET", "/api/browse?path=%2Fstorage%2Femulated%2F0"},
      {"POST", "/api/mkdir"},
      {"POST", "/api/delete"},
      {"POST", "/api/rename"},
      {"POST", "/api/download-ticket"},
      {"GET", "/api/download?ticket=x&path=y"},
      {"POST", "/api/upload?path=%2F&filename=a"},
      {"POST", "/api/install-remote?file=a.apk"},
      {"POST", "/api/install-xapk-remote?file=a.xapk"},
      {"GET", "/api/nothing-here"},
  };
  // Refused: no header, a wrong token, a token without a scheme, a lower-case "bearer", and an
  // empty token.
  const std::vector<std::vector<std::string>> refused_headers = {
      {},
      {"Authorization: Bearer wrong"},
      {std::string("Authorization: ") + kToken},
      {std::string("Authorization: bearer ") + kToken},
      {"Authorization: Bearer "}};
  // "/api/nothing-here" is expected to answer 401 as well, not 404, so the token is checked before
  // the route is looked up.
  for (const auto& c : calls) {
    for (const auto& h : refused_headers) {
      HttpRequest r;
      r.method = c.method;
      r.url = url(c.path);
      r.headers = h;
      // Every POST carries a body that parses, so the 401 it gets comes from the Authorization
      // header alone.
      if (c.method == "POST")
        r.json_body = "{}";
      EXPECT_EQ(https(r).status, 401)
          << c.method << " " << c.path << " " << (h.empty() ? "" : h[0]);
    }
  }
  EXPECT_EQ(get("/api/volumes").status, 200);
  // Revoking the tokens refuses the one that worked.
  HttpRequest revoke;
  revoke.method = "POST";
  // The control endpoint is called with no token and still answers 200.
  revoke.url = url("/_fake/revoke-tokens");
  EXPECT_EQ(https(revoke).status, 200);
  EXPECT_EQ(get("/api/volumes").status, 401);
}

TEST_F(FakeDeviceTest, VolumesAndNestedBrowse) {
  start();
  json vols = json::parse(get("/api/volumes").body);
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(vols[0].at("path"), kVolume);

  // The file's write time, turned from the filesystem clock into milliseconds since the Unix
  // epoch, which is the form lastModified is compared in.
  auto mtime_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::file_clock::to_sys(fs::last_write_time(root_ / "DCIM/Camera/notes.txt"))
              .time_since_epoch())
          .count();
  // The page's URI-component form and the native form-encoding name the same folder.
  for (const std::string q :
       {"%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera", "%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera%2F",
        "/storage/emulated/0/DCIM//Camera"}) {
    HttpAnswer a = get("/api/browse?path=" + q);
    ASSERT_EQ(a.status, 200) << q << " " << a.body;
    json items = json::parse(a.body).at("items");
    ASSERT_EQ(items.size(), 3u) << a.body;
    // Folders first, then files by name.
    EXPECT_EQ(items[0], (json{{"name", "Old"},
                              {"path", "/storage/emulated/0/DCIM/Camera/Old"},
                              {"isDirectory", true},
                              {"size", 0},
                              {"lastModified", items[0].at("lastModified")}}));
    EXPECT_EQ(items[1].at("name"), "IMG_0001.jpg");
    EXPECT_EQ(items[1].at("size"), 3000);
    EXPECT_EQ(items[1].at("isDirectory"), false);
    EXPECT_EQ(items[2].at("path"), "/storage/emulated/0/DCIM/Camera/notes.txt");
    EXPECT_EQ(items[2].at("lastModified"), mtime_ms);
  }
  // In the query, '+' decodes to a space just as %20 does, and both forms must give byte-identical
  // answers.
  HttpAnswer spaced = get("/api/browse?path=%2Fstorage%2Femulated%2F0%2FMy+Files");
  EXPECT_EQ(spaced.status, 200);
  EXPECT_EQ(json::parse(spaced.body).at("items").size(), 0u);
  EXPECT_EQ(get("/api/browse?path=%2Fstorage%2Femulated%2F0%2FMy%20Files").body, spaced.body);

  // Missing folder 404, a file given as folder 400, no path 400.
  EXPECT_EQ(get("/api/browse?path=%2Fstorage%2Femulated%2F0%2Fmissing").status, 404);
  EXPECT_EQ(get("/api/browse?path=%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera%2Fnotes.txt").status,
            400);
  EXPECT_EQ(get("/api/browse").status, 400);
}

TEST_F(FakeDeviceTest, PathsThatLeaveTheServedFolderAreRefused) {
  start();
  // The list covers a ".." walk out, encoded dots, paths outside the volume, the storage root and
  // the volume's parent, the escape symlink, and a relative path. The last entry walks back inside
  // to DCIM and is still refused.
  const std::string browse_refused[] = {
      "%2Fstorage%2Femulated%2F0%2F..%2F..%2Fetc",
      "%2Fstorage%2Femulated%2F0%2F%2E%2E",
      "%2Fetc",
      "%2F",
      "%2Fstorage%2Femulated",
      "%2Fstorage%2Femulated%2F0%2Fescape",
      "storage%2Femulated%2F0",
      "%2Fstorage%2Femulated%2F0%2FDCIM%2F..%2F..%2F0%2FDCIM",
  };
  for (const auto& q : browse_refused) {
    HttpAnswer a = get("/api/browse?path=" + q);
    EXPECT_TRUE(a.status == 403 || a.status == 400) << q << " -> " << a.status << " " << a.body;
    // Whichever status comes, the answer body must not carry the outside file's content.
    EXPECT_EQ(a.body.find("secret"), std::string::npos);
  }
  EXPECT_EQ(
      post("/api/download-ticket", json{{"path", "/storage/emulated/0/escape/secret.txt"}}).status,
      403);
  EXPECT_EQ(post("/api/download-ticket", json{{"path", "/storage/emulated/0/../../../etc/passwd"}})
                .status,
            403);
  // A new name of ".." or one with a slash is a 400. A parent reached through the symlink is a
  // 403.
  EXPECT_EQ(post("/api/mkdir", json{{"path", kVolume}, {"name", ".."}}).status, 400);
  EXPECT_EQ(post("/api/mkdir", json{{"path", kVolume}, {"name", "a/b"}}).status, 400);
  EXPECT_EQ(post("/api/mkdir", json{{"path", "/storage/emulated/0/escape"}, {"name", "x"}}).status,
            403);
  EXPECT_EQ(post("/api/rename", json{{"path", "/storage/emulated/0/DCIM"}, {"newName", "../DCIM2"}})
                .status,
            400);
  EXPECT_EQ(post("/api/delete", json{{"path", "/storage/emulated/0/escape/secret.txt"}}).status,
            403);
  // Deleting the volume root itself is refused like a path outside it.
  EXPECT_EQ(post("/api/delete", json{{"path", kVolume}}).status, 403);
  EXPECT_EQ(
      upload("/api/upload?path=%2Fstorage%2Femulated%2F0&filename=..%2F..%2Fplanted", "x", "bytes")
          .status,
      400);
  EXPECT_EQ(
      upload("/api/upload?path=%2Fstorage%2Femulated%2F0%2Fescape&filename=planted", "x", "bytes")
          .status,
      403);
  EXPECT_EQ(upload("/api/install-remote?file=..%2Fplanted.apk", "x.apk", "bytes").status, 400);
  // After all the refusals, nothing outside root_ was written or changed.
  EXPECT_EQ(read_file(dir_ / "outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(dir_ / "planted"));
  EXPECT_FALSE(fs::exists(dir_ / "outside/planted"));
  EXPECT_FALSE(fs::exists(dir_ / "planted.apk"));
}

TEST_F(FakeDeviceTest, UploadThenDownloadGivesTheSameBytes) {
  start();
  // 1,572,871 bytes, seeded with 42.
  const std::string bytes = random_bytes(1536 * 1024 + 7, 42);
  // The query spells this name with '+' for spaces, %2B for the plus and %C3%A9 for é, so it
  // checks form decoding and UTF-8 together.
  const std::string name = "holiday 1+1 été.bin";
  HttpAnswer up = upload(
      "/api/"
      "upload?path=%2Fstorage%2Femulated%2F0%2FMy+Files&filename=holiday+1%2B1+%C3%A9t%C3%A9.bin",
      "ignored-part-name.bin", bytes);
  ASSERT_EQ(up.status, 200) << up.body;
  // The stored name comes from the query's filename, not the multipart part's filename.
  EXPECT_EQ(read_file(root_ / "My Files" / name), bytes);
  // No leftover partial file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "My Files"), fs::directory_iterator()), 1);

  std::string device_path = "/storage/emulated/0/My Files/" + name;
  std::string ticket = ticket_for(device_path);
  ASSERT_FALSE(ticket.empty());
  // Tickets use only characters that can stand in a query unescaped.
  for (char c : ticket)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_');
  HttpAnswer down =
      get("/api/download?ticket=" + ticket +
          "&path=%2Fstorage%2Femulated%2F0%2FMy%20Files%2Fholiday%201%2B1%20%C3%A9t%C3%A9.bin");
  ASSERT_EQ(down.status, 200);
  EXPECT_EQ(down.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_TRUE(down.body == bytes);

  // The upload is the first logged request. The query is logged decoded, as ordered name and value
  // pairs.
  json entry = read_log(log_).at(0);
  EXPECT_EQ(entry.at("path"), "/api/upload");
  EXPECT_EQ(entry.at("query"), (json::array({json::array({"path", "/storage/emulated/0/My Files"}),
                                             json::array({"filename", name})})));
  EXPECT_EQ(entry.at("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(entry.at("chunked"), false);
  EXPECT_EQ(entry.at("multipart"), (json::array({json{{"name", "file"},
                                                      {"filename", "ignored-part-name.bin"},
                                                      {"contentType", "application/octet-stream"},
                                                      {"length", bytes.size()}}})));
  EXPECT_EQ(entry.at("status"), 200);
}

// Refused in turn: a missing target folder (404), a JSON body instead of multipart (400), and a
// part named "other" instead of "file" (400). None of them leaves a file.
TEST_F(FakeDeviceTest, UploadRefusals) {
  start();
  EXPECT_EQ(upload("/api/upload?path=%2Fstorage%2Femulated%2F0%2Fnone&filename=a", "a", "x").status,
            404);
  EXPECT_EQ(post("/api/upload?path=%2Fstorage%2Femulated%2F0&filename=a", json{{"a", 1}}).status,
            400);
  HttpRequest r;
  r.method = "POST";
  r.url = url("/api/upload?path=%2Fstorage%2Femulated%2F0&filename=a");
  r.token = kToken;
  r.multipart = true;
  r.part_name = "other";
  r.part_filename = "a";
  r.part_bytes = "x";
  EXPECT_EQ(https(r).status, 400);
  EXPECT_FALSE(fs::exists(root_ / "a"));
}

TEST_F(FakeDeviceTest, TicketsAreSingleUseAndBoundToTheirFile) {
  start();
  const std::string photo = "/storage/emulated/0/DCIM/Camera/IMG_0001.jpg";
  const std::string photo_q = "%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera%2FIMG_0001.jpg";
  // The first use succeeds; a second use of the same ticket is a 403.
  std::string t = ticket_for(photo);
  EXPECT_EQ(get("/api/download?ticket=" + t + "&path=" + photo_q).status, 200);
  EXPECT_EQ(get("/api/download?ticket=" + t + "&path=" + photo_q).status, 403);

  // A ticket asked for another file is spent by the mismatch too.
  std::string t2 = ticket_for("/storage/emulated/0/DCIM/Camera/notes.txt");
  EXPECT_EQ(get("/api/download?ticket=" + t2 + "&path=" + photo_q).status, 403);
  // t2, already spent on the wrong file, no longer works for its own file either.
  EXPECT_EQ(get("/api/download?ticket=" + t2 +
                "&path=%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera%2Fnotes.txt")
                .status,
            403);

  // Two tickets for the same file differ. A ticket for a folder or a missing file is refused with
  // 404.
  EXPECT_NE(ticket_for(photo), ticket_for(photo));
  EXPECT_EQ(get("/api/download?ticket=made-up&path=" + photo_q).status, 403);
  EXPECT_EQ(post("/api/download-ticket", json{{"path", "/storage/emulated/0/DCIM"}}).status, 404);
  EXPECT_EQ(post("/api/download-ticket", json{{"path", "/storage/emulated/0/none.txt"}}).status,
            404);
}

TEST_F(FakeDeviceTest, MkdirRenameDeleteAndInstalls) {
  start();
  EXPECT_EQ(post("/api/mkdir", json{{"path", kVolume}, {"name", "New folder"}}).status, 200);
  EXPECT_TRUE(fs::is_directory(root_ / "New folder"));
  // The same fields in another order name the same folder, and an existing folder is not an error.
  EXPECT_EQ(post("/api/mkdir", json{{"name", "New folder"}, {"path", kVolume}}).status,
            200); // exists: fine
  EXPECT_EQ(post("/api/mkdir", json{{"path", "/storage/emulated/0/none"}, {"name", "x"}}).status,
            404);
  EXPECT_EQ(
      post("/api/rename", json{{"path", "/storage/emulated/0/New folder"}, {"newName", "Renamed"}})
          .status,
      200);
  EXPECT_TRUE(fs::is_directory(root_ / "Renamed"));
  // Renaming onto a name that already exists answers 409.
  EXPECT_EQ(post("/api/rename", json{{"path", "/storage/emulated/0/Renamed"}, {"newName", "DCIM"}})
                .status,
            409);
  // DCIM still holds Camera and its files, so deletion goes down the whole tree.
  EXPECT_EQ(post("/api/delete", json{{"path", "/storage/emulated/0/DCIM"}}).status, 200);
  EXPECT_FALSE(fs::exists(root_ / "DCIM"));
  EXPECT_EQ(post("/api/delete", json{{"path", "/storage/emulated/0/DCIM"}}).status, 404);

  EXPECT_EQ(upload("/api/install-remote?file=app.apk", "app.apk", "APK!").status, 200);
  EXPECT_EQ(
      upload("/api/install-xapk-remote?file=game%20pack.xapk", "game pack.xapk", "XAPK").status,
      200);
  // Installs land in the --installs folder under the decoded query name, "game pack.xapk" from
  // game%20pack.xapk.
  EXPECT_EQ(read_file(dir_ / "installs/app.apk"), "APK!");
  EXPECT_EQ(read_file(dir_ / "installs/game pack.xapk"), "XAPK");
  auto log = read_log(log_);
  // The first log entry is the first mkdir with its JSON body; the last is the xapk upload with
  // its decoded query.
  EXPECT_EQ(log.at(0).at("json"), (json{{"path", kVolume}, {"name", "New folder"}}));
  EXPECT_EQ(log.back().at("query"), json::array({json::array({"file", "game pack.xapk"})}));
}

TEST_F(FakeDeviceTest, PrintedFingerprintIsTheServedCertificatesSha256) {
  // Two listening ports serve the same certificate.
  start({"--port", "0", "--port", "0"});
  std::string fp = device_->fingerprint();
  // SHA-256 gives 32 bytes, which are 64 lower-case hex digits.
  ASSERT_EQ(fp.size(), 64u);
  for (char c : fp)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
  EXPECT_EQ(served_fingerprint(device_->port(0)), fp);
  EXPECT_EQ(served_fingerprint(device_->port(1)), fp);
}

TEST_F(FakeDeviceTest, CertificateKeptNewOrExpiredOnRequest) {
  fs::path certs = dir_ / "certs";
  start({"--cert-dir", certs.string()});
  std::string first = device_->fingerprint();
  // The printed fingerprint matches cert.pem as written into --cert-dir.
  EXPECT_EQ(openssl_fingerprint(run("openssl x509 -noout -fingerprint -sha256 -in " +
                                    (certs / "cert.pem").string())),
            first);
  // The private key must not be readable by others.
  EXPECT_EQ((fs::status(certs / "key.pem").permissions() & fs::perms::others_read),
            fs::perms::none);
  start({"--cert-dir", certs.string()});
  EXPECT_EQ(device_->fingerprint(), first); // a restart keeps the device's certificate
  start({"--cert-dir", certs.string(), "--new-cert"});
  EXPECT_NE(device_->fingerprint(), first);
  EXPECT_EQ(served_fingerprint(device_->port()), device_->fingerprint());

  // A separate folder keeps certs untouched for the --key step below. "openssl x509 -checkend 0"
  // exits 1 when the certificate has already expired.
  start({"--expired", "--rsa", "--cert-dir", (dir_ / "old").string()});
  std::string checkend = run("openssl x509 -noout -checkend 0 -in " +
                             (dir_ / "old/cert.pem").string() + " ; echo rc=$?");
  EXPECT_NE(checkend.find("rc=1"), std::string::npos) << checkend;
  EXPECT_NE(run("openssl x509 -noout -text -in " + (dir_ / "old/cert.pem").string())
                .find("rsaEncryption"),
            std::string::npos);
  EXPECT_EQ(served_fingerprint(device_->port()), device_->fingerprint());

  // A given key gets a new certificate around it.
  start({"--key", (certs / "key.pem").string()});
  // certs/cert.pem sits beside the key.pem given with --key, so equal public keys show that the
  // served certificate wraps that key.
  std::string pub_a = run("openssl x509 -noout -pubkey -in " + (certs / "cert.pem").string());
  std::string pub_b = run("openssl s_client -connect 127.0.0.1:" + std::to_string(device_->port()) +
                          " </dev/null 2>/dev/null | openssl x509 -noout -pubkey");
  EXPECT_FALSE(pub_a.empty());
  EXPECT_EQ(pub_a, pub_b);
}

TEST_F(FakeDeviceTest, NewCertificateWhileRunning) {
  start();
  std::string before = device_->fingerprint();
  HttpRequest r;
  r.method = "POST";
  r.url = url("/_fake/new-cert");
  // No token is needed; the answer carries the new fingerprint.
  HttpAnswer a = https(r);
  ASSERT_EQ(a.status, 200);
  std::string after = json::parse(a.body).at("fingerprint");
  EXPECT_NE(after, before);
  // The emulator prints a fresh readiness line after the change, and next_ready_line reads it from
  // the same pipe.
  EXPECT_EQ(device_->next_ready_line().at("fingerprint"), after);
  EXPECT_EQ(served_fingerprint(device_->port()), after);
  EXPECT_EQ(json::parse(pair("1234").body).at("certFingerprint"), after);
}

TEST_F(FakeDeviceTest, BodyFaults) {
  const std::string photo_q = "%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera%2FIMG_0001.jpg";
  const std::string photo = read_file(root_ / "DCIM/Camera/IMG_0001.jpg");
  // Each fault is "endpoint:kind" plus comma-separated options. The delete body keeps its ",x" in
  // the answer, so body= takes the rest of the spec, commas included.
  start({"--fault", "/api/download:chunked,times=1", "--fault", "/api/volumes:drop-after=10",
         "--fault", "/api/browse:status=503,times=2", "--fault",
         "/api/delete:body=<html>oops, no</html>,x", "--fault",
         "/api/mkdir:delay-ms=1500,times=1"});
  std::string path = "/storage/emulated/0/DCIM/Camera/IMG_0001.jpg";
  HttpAnswer chunked = get("/api/download?ticket=" + ticket_for(path) + "&path=" + photo_q);
  EXPECT_EQ(chunked.status, 200);
  // With the chunked fault, there is no Content-Length and the body arrives chunked but whole.
  EXPECT_EQ(chunked.header("Content-Length"), "");
  EXPECT_EQ(chunked.header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(chunked.body == photo);
  HttpAnswer normal = get("/api/download?ticket=" + ticket_for(path) + "&path=" + photo_q);
  EXPECT_EQ(normal.header("Content-Length"), "3000"); // times=1 spent

  HttpAnswer dropped = get("/api/volumes");
  EXPECT_EQ(dropped.status, 200);
  // The connection is cut after 10 body bytes, which curl reports as a partial transfer.
  EXPECT_EQ(dropped.curl_code, 18) << "CURLE_PARTIAL_FILE";
  EXPECT_EQ(dropped.body.size(), 10u);

  // status=503,times=2: two 503s, then the endpoint answers normally.
  EXPECT_EQ(get("/api/browse?path=%2Fstorage%2Femulated%2F0").status, 503);
  EXPECT_EQ(get("/api/browse?path=%2Fstorage%2Femulated%2F0").status, 503);
  EXPECT_EQ(get("/api/browse?path=%2Fstorage%2Femulated%2F0").status, 200);

  HttpAnswer html = post("/api/delete", json{{"path", "/storage/emulated/0/My Files"}});
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.body, "<html>oops, no</html>,x");
  EXPECT_FALSE(fs::exists(root_ / "My Files")); // the action still happened

  HttpAnswer slow_head = post("/api/mkdir", json{{"path", kVolume}, {"name", "late"}});
  EXPECT_EQ(slow_head.status, 200);
  // A 1500 ms delay, checked against 1.4 s for timing slack.
  EXPECT_GE(slow_head.seconds, 1.4);
}

TEST_F(FakeDeviceTest, SlowBodyAndLatin1Charset) {
  start({"--fault", "/api/download:bytes-per-second=2000", "--fault",
         "/api/browse:charset=ISO-8859-1"});
  fs::create_directories(root_ / "Été");
  HttpAnswer listing = get("/api/browse?path=%2Fstorage%2Femulated%2F0");
  EXPECT_EQ(listing.header("Content-Type"), "application/json; charset=ISO-8859-1");
  // The UTF-8 name "Été" appears as Latin-1 bytes, C9 t E9, in the body.
  EXPECT_NE(listing.body.find("\"name\":\"\xC9t\xE9\""), std::string::npos) << listing.body;

  std::string path = "/storage/emulated/0/DCIM/Camera/IMG_0001.jpg";
  HttpAnswer slow = get("/api/download?ticket=" + ticket_for(path) +
                        "&path=%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera%2FIMG_0001.jpg");
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body.size(), 3000u);
  EXPECT_GE(slow.seconds, 1.0); // 3000 bytes at 2000/s: at least 1.5 s
}

// The names of a raw answer head, as sent (the status line left out).
std::vector<std::string> header_names(const std::string& head) {
  std::vector<std::string> names;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line); // status line
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      names.push_back(line.substr(0, colon));
  }
  return names;
}

// Header names are case-insensitive, and a device or a proxy on the phone may send them in any
// case; the client's tests need answers whose every name comes lower or upper cased.
TEST_F(FakeDeviceTest, HeaderNamesInLowerOrUpperCase) {
  struct Case {
    const char* header_case;
    int (*recase)(int);
  } cases[] = {{"lower", ::tolower}, {"upper", ::toupper}};
  // Each round restarts the device with header-case added to faults on four endpoints, one of them
  // combined with another option.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header_case);
    const std::string with = std::string(",header-case=") + c.header_case;
    start({"--fault", "/api/browse:charset=ISO-8859-1" + with, "--fault", "/api/download:" + with,
           "--fault", "/api/volumes:chunked" + with, "--fault", "/api/rename:status=409" + with});
    // The expected spelling of a name in this round's case, e.g. "Content-Type" becomes
    // "CONTENT-TYPE" in the upper round.
    auto as_sent = [&](std::string name) {
      for (char& ch : name)
        ch = static_cast<char>(c.recase(static_cast<unsigned char>(ch)));
      return name;
    };
    std::string path = "/storage/emulated/0/DCIM/Camera/IMG_0001.jpg";
    HttpAnswer answers[] = {
        get("/api/browse?path=%2Fstorage%2Femulated%2F0"),
        get("/api/download?ticket=" + ticket_for(path) +
            "&path=%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera%2FIMG_0001.jpg"),
        get("/api/volumes"),
        post("/api/rename", json{{"path", path}, {"newName", "x.jpg"}}),
    };
    const std::vector<std::vector<std::string>> expected = {
        {"Content-Type", "Content-Length", "Keep-Alive"},
        {"Content-Type", "Content-Length", "Content-Disposition"},
        {"Content-Type", "Transfer-Encoding"},
        {"Content-Type", "Content-Length"},
    };
    for (size_t i = 0; i < std::size(answers); ++i) {
      const HttpAnswer& a = answers[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(a.curl_code, 0);
      std::vector<std::string> names = header_names(a.headers);
      // A name equal to its recased form holds that case throughout, so no name keeps any other
      // casing.
      for (const auto& name : names)
        EXPECT_EQ(name, as_sent(name)) << a.headers;
      for (const auto& want : expected[i])
        EXPECT_NE(std::find(names.begin(), names.end(), as_sent(want)), names.end())
            << want << " in " << a.headers;
      // No header spelled Fake-Device in any of these three casings may appear.
      EXPECT_EQ(a.headers.find("Fake-Device"), std::string::npos) << a.headers;
      EXPECT_EQ(a.headers.find("fake-device"), std::string::npos) << a.headers;
      EXPECT_EQ(a.headers.find("FAKE-DEVICE"), std::string::npos) << a.headers;
    }
    // Values are left as they were.
    EXPECT_EQ(answers[0].header("Content-Type"), "application/json; charset=ISO-8859-1");
    EXPECT_NE(answers[0].body.find("\"name\":\"DCIM\""), std::string::npos);
    EXPECT_EQ(answers[1].header("Content-Length"), "3000");
    EXPECT_EQ(answers[1].body.size(), 3000u);
    EXPECT_EQ(answers[2].header("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(json::parse(answers[2].body).is_array());
    EXPECT_EQ(answers[3].status, 409);
    // The rename answered 409 yet the photo was not moved, so a status fault skips the action,
    // unlike the body fault earlier.
    EXPECT_TRUE(fs::exists(root_ / "DCIM/Camera/IMG_0001.jpg")); // a status fault does nothing

    // Other endpoints and the control answers keep the library's own form.
    HttpAnswer plain = post("/api/mkdir", json{{"path", kVolume}, {"name", "n"}});
    // mkdir has no fault, so its head keeps the usual Title-Case names.
    EXPECT_NE(plain.headers.find("\nContent-Type: application/json"), std::string::npos)
        << plain.headers;
    HttpRequest faults;
    faults.url = url("/_fake/faults");
    HttpAnswer listed = https(faults);
    EXPECT_NE(listed.headers.find("\nContent-Type: "), std::string::npos) << listed.headers;
    // The fault list reports only the header case for the download entry, which was given no other
    // option.
    EXPECT_EQ(json::parse(listed.body).at("endpoints").at("/api/download"),
              (json{{"headerCase", c.header_case}}));
    // Removes the folder made above, so the next round starts from the same tree.
    fs::remove_all(root_ / "n");
  }

  // Through the control endpoint too; an unknown case is refused there and on the command line.
  start();
  HttpRequest set;
  set.method = "POST";
  set.url = url("/_fake/faults");
  // "*" applies to every endpoint, and times 1 limits it to the next request only.
  set.json_body = json{{"endpoints", {{"*", {{"headerCase", "upper"}, {"times", 1}}}}}}.dump();
  ASSERT_EQ(https(set).status, 200);
  HttpAnswer upper = get("/api/volumes");
  EXPECT_NE(upper.headers.find("\nCONTENT-LENGTH: "), std::string::npos) << upper.headers;
  HttpAnswer spent = get("/api/volumes");
  EXPECT_NE(spent.headers.find("\nContent-Length: "), std::string::npos) << spent.headers;
  set.json_body = json{{"endpoints", {{"*", {{"headerCase", "title"}}}}}}.dump();
  EXPECT_EQ(https(set).status, 400);
  // The command line refuses the unknown case with exit status 2 and a message on standard error,
  // captured through 2>&1.
  EXPECT_EQ(run(qlm::testing::fake_device_binary() +
                " --port 0 --fault /api/volumes:header-case=title 2>&1; echo rc=$?"),
            "fake-device: fault header-case takes lower or upper, got 'title'\nrc=2\n");
}

TEST_F(FakeDeviceTest, ListingFaultsAndTheControlEndpoint) {
  // --size-delta adds 100 to file sizes, 3000 becomes 3100. --loop-folder makes DCIM list itself
  // as a child. --omit-name drops the name key from notes.txt's entry.
  start({"--size-delta", "100", "--loop-folder", "/storage/emulated/0/DCIM", "--omit-name",
         "notes.txt"});
  json dcim =
      json::parse(get("/api/browse?path=%2Fstorage%2Femulated%2F0%2FDCIM").body).at("items");
  // Camera and the looped DCIM, folders in name order; the loop entry has lastModified 0.
  ASSERT_EQ(dcim.size(), 2u);
  EXPECT_EQ(dcim[1], (json{{"name", "DCIM"},
                           {"path", "/storage/emulated/0/DCIM"},
                           {"isDirectory", true},
                           {"size", 0},
                           {"lastModified", 0}}));
  json camera = json::parse(get("/api/browse?path=%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera").body)
                    .at("items");
  ASSERT_EQ(camera.size(), 3u);
  EXPECT_EQ(camera[1].at("size"), 3100);
  EXPECT_FALSE(camera[2].contains("name"));
  EXPECT_EQ(camera[2].at("path"), "/storage/emulated/0/DCIM/Camera/notes.txt");

  HttpRequest set;
  set.method = "POST";
  set.url = url("/_fake/faults");
  // Setting faults through the control endpoint replaces the whole set, the command-line listing
  // faults included, so the browse below is plain again.
  set.json_body = json{{"endpoints", {{"*", {{"status", 500}, {"times", 1}}}}}}.dump();
  ASSERT_EQ(https(set).status, 200);
  // Only this first request gets the 500; times 1 is then spent.
  EXPECT_EQ(get("/api/volumes").status, 500);
  json camera2 = json::parse(get("/api/browse?path=%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera").body)
                     .at("items");
  EXPECT_EQ(camera2[1].at("size"), 3000); // replaced: listing faults gone too
  EXPECT_TRUE(camera2[2].contains("name"));
  // Control calls stay out of the request log.
  for (const auto& e : read_log(log_))
    EXPECT_EQ(e.at("path").get<std::string>().rfind("/_fake", 0), std::string::npos);
}

// A folder transfer of small files rides on one kept-alive connection. Each answer on it must
// go out at once (TCP_NODELAY on the accepted socket, else every answer after the first waits
// about 40 ms for the client's delayed acknowledgement), and the connection must stay open for
// many files (the library's own default closes it after 5, a TLS handshake every 5 files).
TEST_F(FakeDeviceTest, KeptAliveConnectionsAnswerAtOnceForManyRequests) {
  struct Case {
    std::vector<std::string> args;
    int requests;
    size_t connections;
  } cases[] = {
      {{}, 100, 1}, // the default keeps one connection for at least 100 requests
      {{"--keep-alive-requests", "3"}, 7, 3},
      {{"--keep-alive-requests", "1"}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "default" : c.args.back());
    // The log is removed so that the count below holds only this case's requests.
    fs::remove(log_);
    std::vector<std::string> args = c.args;
    // Adds to every log entry a socket object with its TCP_NODELAY flag and the client's port.
    args.push_back("--report-socket-options");
    start(args);
    HttpsSession session;
    long opened = 0;
    for (int i = 0; i < c.requests; ++i) {
      HttpRequest r;
      r.url = url("/api/volumes");
      r.token = kToken;
      HttpAnswer a = session.send(r);
      ASSERT_EQ(a.status, 200) << "request " << i << ": " << a.body;
      // Counts the connections that curl reports opening for each request.
      opened += a.new_connections;
    }
    EXPECT_EQ(opened, static_cast<long>(c.connections));
    std::vector<json> log = read_log(log_);
    ASSERT_EQ(log.size(), static_cast<size_t>(c.requests));
    std::set<int> remote_ports;
    size_t delayed = 0;
    for (const auto& e : log) {
      ASSERT_TRUE(e.at("socket").is_object()) << e.dump();
      if (e.at("socket").at("tcpNoDelay") != true)
        ++delayed;
      remote_ports.insert(e.at("socket").at("remotePort").get<int>());
    }
    EXPECT_EQ(delayed, 0u) << "requests answered on a socket without TCP_NODELAY";
    // Each connection has its own client port, so the distinct ports count the connections on the
    // server side.
    EXPECT_EQ(remote_ports.size(), c.connections);
  }
}

// The client's calls at once open a burst of connections. The library listens with a backlog
// of 5, and every SYN past a full backlog is dropped and sent again a second later. A
// listener's backlog is what ss shows as its Send-Q (iproute2, which scripts/install-deps
// installs).
TEST_F(FakeDeviceTest, ListensWithABacklogForABurstOfConnections) {
  start({"--port", "0", "--port", "0"});
  for (size_t i = 0; i < 2; ++i) {
    // -H drops the header line, -l lists listening sockets, -t TCP only, -n numeric ports. The
    // fields are State, Recv-Q, Send-Q.
    std::string line = run("ss -Hltn 'sport = :" + std::to_string(device_->port(i)) + "' 2>&1");
    std::istringstream fields(line);
    std::string state;
    long queued = -1, backlog = -1;
    fields >> state >> queued >> backlog;
    ASSERT_EQ(state, "LISTEN") << line;
    EXPECT_GE(backlog, 128) << line;
  }
}

// A test that starts a device and ends it at once must not wait for it: the readiness line
// promises that a stop is heard, and a stop that comes even sooner must end it too. All on one
// CPU, the stop comes before the listening threads have had their first turn, as on a loaded
// machine.
TEST_F(FakeDeviceTest, AStopRightAtTheStartEndsItAtOnce) {
  // The process is pinned to the CPU it runs on now. Restore puts the old mask back when the test
  // leaves, including an early return from a failed ASSERT.
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(::sched_getcpu(), &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0); // the devices started below inherit it
  struct Restore {
    cpu_set_t mask;
    ~Restore() { ::sched_setaffinity(0, sizeof mask, &mask); }
  } restore{before};

  std::vector<std::string> args{"--root", root_.string(), "--installs",
                                (dir_ / "installs").string()};
  for (int port = 0; port < 3; ++port) // each port's listening thread may be the late one
    args.insert(args.end(), {"--port", "0"});
  // 30 rounds alternate between waiting for readiness and starting with the stop already pending.
  for (int i = 0; i < 30; ++i) {
    const bool sooner = i % 2 == 1;
    SCOPED_TRACE(std::to_string(i) + (sooner ? ", stopped before it was ready" : ""));
    FakeDeviceProcess device(args, sooner ? FakeDeviceProcess::Start::stop_pending
                                          : FakeDeviceProcess::Start::ready);
    auto t0 = std::chrono::steady_clock::now();
    // A normal exit with status 0 within the grace period shows that the emulator handled SIGTERM
    // itself, not the SIGKILL fallback.
    int status = device.stop(3000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "not ended by its stop signal within 3 s; wait status " << status;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
}

TEST_F(FakeDeviceTest, DiscoveryAnswersTheSenderOnLoopback) {
  // Discovery port 0 lets the system choose; the real port comes from the readiness line's
  // discoveryPort.
  start({"--discovery", "127.0.0.1", "--discovery-port", "0", "--device-id", "dev-7",
         "--device-name", "Living room: TV", "--tv", "--announce-port", "8446"});
  int udp_port = device_->ready().at("discoveryPort");
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(udp_port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Sends one datagram and waits up to wait_ms for one reply; no reply gives an empty string.
  auto exchange = [&](const std::string& payload, int wait_ms) {
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0)
      return std::string();
    char buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  // A payload without the discovery prefix gets no answer; 500 ms is enough to see that none
  // comes.
  EXPECT_EQ(exchange("HELLO", 500), "");
  // The reply is id, announced port, TV flag and name, joined by colons. The name's own colon
  // stays as it is, since it is the last field.
  EXPECT_EQ(exchange("QLM_DISCOVER:", 10000), "QLM_RESPONSE:dev-7:8446:true:Living room: TV");
  ::close(fd);
  auto log = read_log(log_);
  // Both datagrams are logged, the unanswered one marked as such.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at("answered"), false);
  EXPECT_EQ(log[1].at("payload"), "QLM_DISCOVER:");
}

} // namespace
