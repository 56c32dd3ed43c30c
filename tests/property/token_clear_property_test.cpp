// No device token in clear ever reaches a file, standard error or an error text: random tokens
// through the paired store (save, load, damaged files, a store that cannot be written) and
// through qlm-cmd (the real dispatcher and handlers, failing requests and transfers).
// Seeded, so a failing seed reproduces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "store/load_paired_devices.hpp"
#include "store/paired_store.hpp"
#include "store/save_paired_devices.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Starts the token with "tok" and adds 16 to 63 characters (16 plus a remainder below 48). The
// alphabet includes "+", "/" and "=", so tokens can look like base64 text. At 19 characters or
// more, a search for a token is unlikely to hit by chance.
std::string random_token(std::mt19937& gen) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+/=";
  std::string t = "tok";
  const std::size_t n = 16 + gen() % 48;
  for (std::size_t i = 0; i < n; ++i)
    t.push_back(alphabet[gen() % alphabet.size()]);
  return t;
}

// Reads the whole file as raw bytes, with no text translation, so a token is found byte for byte.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file below `root` that holds `secret`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& secret) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error from the walk ends it through the error_code instead of throwing. The default options
  // used here do not descend into linked folders.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && read_all(it->path()).find(secret) != std::string::npos)
      out.push_back(it->path().string());
  return out;
}

std::vector<PairedDeviceConfig> random_devices(std::mt19937& gen) {
  std::vector<PairedDeviceConfig> devices;
  const int n = 1 + static_cast<int>(gen() % 4);
  for (int i = 0; i < n; ++i) {
    PairedDeviceConfig d;
    d.ip = "192.168.1." + std::to_string(gen() % 250 + 1);
    d.id = "dev-" + std::to_string(gen());
    d.name = "Device " + std::to_string(i);
    d.port = static_cast<std::uint16_t>(8444 + gen() % 5);
    d.is_tv = gen() % 2 == 0;
    d.auth_token = random_token(gen);
    d.cert_fingerprint = std::string(64, "0123456789abcdef"[gen() % 16]);
    devices.push_back(d);
  }
  return devices;
}

// The damaged files a store may meet: cut short, a byte changed anywhere, a field retyped.
std::string damage(std::mt19937& gen, std::string text) {
  // Picks one of four damages with gen() % 4. Case 0 keeps a length from 0 up to the full size, so
  // it can leave the text whole. Case 1 writes a byte below 128 that may equal the old one. Either
  // can leave a file that still loads.
  switch (gen() % 4) {
  case 0:
    return text.substr(0, gen() % (text.size() + 1));
  case 1:
    if (!text.empty())
      text[gen() % text.size()] = static_cast<char>(gen() % 128);
    return text;
  case 2: {
    // Inserting a quote right after "port": (7 characters) makes the number start a string, so the
    // field gets the wrong type or the JSON breaks.
    auto at = text.find("\"port\":");
    if (at != std::string::npos)
      text.insert(at + 7, "\"");
    return text;
  }
  default: {
    // Flips the low bit of the character 25 past the start of "qlm-protected:v1:". That prefix is
    // 17 characters long, so the change lands 8 characters into what follows it; the at + 30 bound
    // keeps the change inside the text. Only the first such value is touched.
    auto at = text.find("qlm-protected:v1:");
    if (at != std::string::npos && at + 30 < text.size())
      text[at + 25] ^= 1;
    return text;
  }
  }
}

TEST(TokenInClear, PairedStoreNeverWritesOrReportsATokenInClear) {
  // For each of 30 seeds: save random devices, check that no file holds a token, load them back
  // equal, then write 8 damaged variants and require that every load error names no token.
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    TempDir dir;
    // The same keys go to the save and to every load, so the undamaged file must load back into
    // exactly the devices saved.
    const auto keys = key_file_token_keys(dir.path().string());
    const auto devices = random_devices(gen);
    ASSERT_TRUE(save_paired_devices_to(dir.path().string(), devices, keys).ok());
    for (const auto& d : devices)
      EXPECT_TRUE(files_holding(dir.path(), d.auth_token).empty()) << "token in clear on disk";

    auto loaded = load_paired_devices_from(dir.path().string(), keys);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, devices);

    const fs::path file = dir.path() / kPairedDevicesFileName;
    const std::string good = read_all(file);
    for (int round = 0; round < 8; ++round) {
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the load reads the file. Each round damages the good text afresh, so damages never
      // pile up.
      std::ofstream(file, std::ios::binary | std::ios::trunc) << damage(gen, good);
      auto again = load_paired_devices_from(dir.path().string(), keys);
      // A damaged file that still loads has no error text to check.
      if (again.ok())
        continue;
      for (const auto& d : devices)
        EXPECT_EQ(again.error().find(d.auth_token), std::string::npos) << again.error();
    }
  }
}

TEST(TokenInClear, UnwritableStoreErrorNamesNoToken) {
  std::mt19937 gen(99);
  TempDir dir;
  // A regular file stands where the store's folder should be, so the save must fail. The keys
  // still use the real temporary folder.
  const fs::path blocker = dir.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  const auto devices = random_devices(gen);
  auto saved =
      save_paired_devices_to(blocker.string(), devices, key_file_token_keys(dir.path().string()));
  ASSERT_FALSE(saved.ok());
  for (const auto& d : devices)
    EXPECT_EQ(saved.error().find(d.auth_token), std::string::npos);
  // The failed save must also leave no token in clear in any file of the folder.
  for (const auto& d : devices)
    EXPECT_TRUE(files_holding(dir.path(), d.auth_token).empty());
}

#ifdef QLM_CMD_BIN
struct CmdRun {
  std::string out, err;
};

// qlm-cmd with its data folder, home and session bus pointed into `home`, so that the token keys
// live in a key file there and nothing of the user's is touched.
CmdRun run_cmd(const fs::path& home, const std::string& name, const nlohmann::json& args) {
  // The arguments pass through a file and $(cat ...) inside double quotes, so the JSON reaches
  // qlm-cmd as one argument with no shell quoting of its characters.
  const fs::path args_file = home / "args.json";
  std::ofstream(args_file) << args.dump();
  const std::string cmd =
      "env HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string() +
      "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" QLM_CMD_BIN "' " + name +
      " \"$(cat '" + args_file.string() + "')\" >'" + (home / "out.txt").string() + "' 2>'" +
      (home / "err.txt").string() + "'";
  // The exit status is expected to be 0 even for the failing calls below; their errors come back
  // as {"error":...} on standard output.
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(status, 0) << cmd;
  // The arguments file holds tokens (the saved devices, each failing call's token), so it is
  // removed before the final scan of home.
  fs::remove(args_file);
  return {read_all(home / "out.txt"), read_all(home / "err.txt")};
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  return 9; // discard: never served on a test machine; the connection is refused at once
}

TEST(TokenInClear, QlmCmdKeepsTokensOutOfFilesErrorsAndStandardError) {
  std::mt19937 gen(7);
  TempDir home;
  fs::create_directories(home.path() / "data");
  const auto devices = random_devices(gen);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : devices)
    list.push_back(nlohmann::json::parse(to_json(d).dump()));

  auto saved = run_cmd(home.path(), "save_paired_devices", {{"devices", list}});
  EXPECT_EQ(saved.out, "{\"ok\":null}\n");
  auto loaded = run_cmd(home.path(), "load_paired_devices", nlohmann::json::object());
  // rfind(prefix, 0) == 0 is a starts-with test: it looks for the prefix only at position 0.
  EXPECT_EQ(loaded.out.rfind("{\"ok\":[", 0), 0u) << loaded.out;

  const std::string token = devices.front().auth_token;
  const std::string base = "https://127.0.0.1:" + std::to_string(closed_port());
  // Each call fails in a different place: a refused connection, a token carrying CR LF and a
  // header line, a URL that does not parse, a file download and a folder download from the closed
  // port, and an upload of a local file that does not exist.
  const std::vector<std::pair<std::string, nlohmann::json>> failing = {
      {"qlm_api_request", {{"method", "GET"}, {"url", base + "/api/volumes"}, {"token", token}}},
      {"qlm_api_request",
       {{"method", "POST"}, {"url", base + "/api/auth"}, {"token", token + "\r\nX: y"}}},
      {"qlm_api_request", {{"method", "GET"}, {"url", "not a url"}, {"token", token}}},
      {"download_file_from_android",
       {{"remoteUrl", base + "/api/download?ticket=a"},
        {"token", token},
        {"localPath", (home.path() / "dl.bin").string()}}},
      {"download_folder_from_android",
       {{"remotePath", "/storage/emulated/0"},
        {"localParentPath", home.path().string()},
        {"token", token},
        {"remoteIp", "127.0.0.1:9"}}},
      {"upload_file_to_android",
       {{"localPath", (home.path() / "missing.bin").string()},
        {"remoteUrl", base + "/api/upload"},
        {"token", token},
        {"remoteFolder", "/x"}}},
  };
  for (const auto& [name, args] : failing) {
    SCOPED_TRACE(name + " " + args.dump());
    auto run = run_cmd(home.path(), name, args);
    // Every failing call must answer with an error object, and neither output stream may contain
    // the token.
    EXPECT_EQ(run.out.rfind("{\"error\":", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find(token), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(token), std::string::npos) << run.err;
  }
  fs::remove(home.path() / "out.txt"); // holds the load answer, which carries the tokens by design
  for (const auto& d : devices)
    EXPECT_TRUE(files_holding(home.path(), d.auth_token).empty()) << "token in clear on disk";
}
#endif

} // namespace
} // namespace qlm
