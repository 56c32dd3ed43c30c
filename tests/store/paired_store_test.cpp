/*
 * Tests the paired-device store: save_paired_devices_to writes the list as one compact JSON array
 * with each non-empty token sealed under a key kept in a key file beside it, and
 * load_paired_devices_from reads it back, opening sealed tokens and accepting tokens in clear. The
 * fixture gives its tests a fresh temporary folder whose app folder is not yet made, plus a
 * key-file key store bound to it. The cases cover round trips, file modes, whole-file replacement,
 * removal of leftover temporaries, exact failure messages, bounded reads in a child process,
 * folders and keys owned by another user, a full disk on a private tmpfs, the sealing itself and
 * the secret service lookup's time limit.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "common/run_as_nobody.hpp"
#include "common/temp_dir.hpp"
#include "platform/secret_service.hpp"
#include "store/load_paired_devices.hpp"
#include "store/paired_store.hpp"
#include "store/save_paired_devices.hpp"
#include "store/token_protection.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_as_nobody;
using testing::TempDir;
using testing::write_file;

// Only id, token and name vary; address, port 8085, is_tv false and a 64-character fingerprint are
// fixed, so two calls with the same arguments compare equal, which the whole-list equality checks
// below rely on.
PairedDeviceConfig device(std::string id, std::string token, std::string name = "Phone") {
  return PairedDeviceConfig{"192.168.1.30", std::move(id),    std::move(name),     8085,
                            false,          std::move(token), std::string(64, 'a')};
}

// Counts the whitespace JSON would treat as layout, skipping string contents; inside a string a
// backslash skips the next character, so an escaped quote does not end the string. Example: [ "a
// b" ] gives 2, the spaces around the string and not the one inside.
int white_space_outside_strings(const std::string& text) {
  int count = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++count;
    }
  }
  return count;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits (with setuid, setgid and sticky) and drops the file-type bits, so
  // the result compares directly with 0600 or 0700.
  return st.st_mode & 07777;
}

// Members initialise in declaration order, and each initialiser uses the one before it, so tmp
// must stay first. app_dir sits two levels below tmp and is never created here: the store has to
// make its own folders.
class PairedStore : public ::testing::Test {
protected:
  TempDir tmp;
  std::string app_dir = tmp / "data/com.example.app";
  std::string file = app_dir + "/paired_devices.json";
  TokenKeyStore keys = key_file_token_keys(app_dir);
};

TEST_F(PairedStore, MissingFileLoadsEmptyAndCreatesNothing) {
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->empty());
  // Not even the first level under tmp appears: a load with nothing to read writes nothing.
  EXPECT_FALSE(fs::exists(tmp / "data"));
}

TEST_F(PairedStore, RoundTripKeepsEveryFieldAndNoTokenInClear) {
  // The list holds quotes, a backslash, control characters, non-ASCII text, an empty token, the
  // highest port, is_tv true and a repeated id, so equality after loading shows the store keeps
  // every value, the order and duplicates.
  std::vector<PairedDeviceConfig> devices = {
      device("id-1", "token-one-SECRET", "Living \"room\" \\ TV\x01\x1f\b\t\n\f\r/é ΟΔΟΣ 日本"),
      device("id-2", "", "no token"),
      PairedDeviceConfig{"10.0.0.7", "id-3", "Tab", 65535, true, "token-two-SECRET", "pinned"},
      device("id-1", "token-one-SECRET", "same id, kept as given"),
  };
  ASSERT_TRUE(save_paired_devices_to(app_dir, devices, keys).ok());
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, devices);

  const std::string text = read_file(file);
  EXPECT_EQ(text.find("token-one-SECRET"), std::string::npos) << text;
  EXPECT_EQ(text.find("token-two-SECRET"), std::string::npos) << text;
  // Compact, keys in order, the escaping rules, the empty token left empty.
  EXPECT_EQ(text.rfind(R"([{"ip":"192.168.1.30","id":"id-1","name":)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("name":"Living \"room\" \\ TV\u0001\u001f\b\t\n\f\r/é ΟΔΟΣ 日本",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("port":8085,"is_tv":false,"auth_token":"qlm-protected:v1:)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("name":"no token","port":8085,"is_tv":false,"auth_token":"","cert_)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("port":65535,"is_tv":true,"auth_token":"qlm-protected:v1:)"),
            std::string::npos);
  // Zero proves the file is compact; whitespace inside the names does not count.
  EXPECT_EQ(white_space_outside_strings(text), 0);
  EXPECT_EQ(text.back(), ']');
  // The same token sealed twice gives two different values (a fresh nonce each time).
  const auto first = text.find("qlm-protected:v1:");
  // The search for the next id-1 after the first sealed value lands on the fourth device, whose
  // token is the same, so second is that device's sealed value. The prefix is 17 characters, so
  // the 60 compared cover 43 characters of sealed payload.
  const auto second = text.find("qlm-protected:v1:", text.find("id-1", first + 1));
  EXPECT_NE(text.substr(first, 60), text.substr(second, 60));
}

TEST_F(PairedStore, FileAndKeyAreReadableByTheUserOnly) {
  ::umask(022);
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "t")}, keys).ok());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(app_dir + "/" + kTokenKeyFileName), 0600u);
  // An older file with a looser mode is replaced by one with the right mode.
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "t")}, keys).ok());
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(PairedStore, SavingReplacesTheWholeFile) {
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "t1"), device("b", "t2")}, keys).ok());
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("c", "")}, keys).ok());
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, std::vector<PairedDeviceConfig>{device("c", "")});
  ASSERT_TRUE(save_paired_devices_to(app_dir, {}, keys).ok());
  // An empty list is saved as exactly [] with nothing after it.
  EXPECT_EQ(read_file(file), "[]");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(app_dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // The key file is still there because the first save sealed tokens; the store never removes it
  // when later lists have none.
  EXPECT_EQ(names, (std::vector<std::string>{kTokenKeyFileName, "paired_devices.json"}));
}

TEST_F(PairedStore, ListWithoutTokensNeedsNoKey) {
  // A default store has no key to give, so this passes only if a list whose tokens are all empty
  // never asks for one, on saving or on loading.
  TokenKeyStore no_keys; // any use of a key would fail the save
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "")}, no_keys).ok());
  auto loaded = load_paired_devices_from(app_dir, no_keys);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->size(), 1u);
  EXPECT_FALSE(fs::exists(app_dir + "/" + kTokenKeyFileName));
}

TEST_F(PairedStore, TokensInClearFromAnOlderFileAreReadThenSealed) {
  fs::create_directories(app_dir);
  // The old file has whitespace around it, a trailing CRLF, one device as an object and one as a
  // positional array in field order, both with tokens in clear.
  write_file(file, " [ {\"ip\":\"1.2.3.4\",\"id\":\"x\",\"name\":\"Old\",\"port\":8085,"
                   "\"is_tv\":false,\"auth_token\":\"clear-token-123\",\"cert_fingerprint\":\"\"},"
                   "[\"5.6.7.8\",\"y\",\"Arr\",1,true,\"clear-token-456\",\"\"] ]\r\n");
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].auth_token, "clear-token-123");
  EXPECT_EQ((*loaded)[1].auth_token, "clear-token-456");
  ASSERT_TRUE(save_paired_devices_to(app_dir, *loaded, keys).ok());
  const std::string text = read_file(file);
  // Saving what was loaded seals both clear tokens: neither appears in the file any more.
  EXPECT_EQ(text.find("clear-token"), std::string::npos);
  auto again = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *loaded);
}

TEST_F(PairedStore, UnreadableTokenLoadsEmptyAndSparesTheOthers) {
  ASSERT_TRUE(
      save_paired_devices_to(app_dir, {device("a", "token-a"), device("b", "token-b")}, keys).ok());
  std::string text = read_file(file);
  // Damage the first sealed value only; add a device whose token is in clear.
  const auto at = text.find("qlm-protected:v1:") + 30;
  text[at] = text[at] == 'A' ? 'B' : 'A';
  text.insert(text.size() - 1, R"(,{"ip":"1.1.1.1","id":"c","name":"n","port":1,"is_tv":false,)"
                               R"("auth_token":"clear","cert_fingerprint":""})");
  write_file(file, text);
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->size(), 3u);
  // The device with the damaged token stays listed with its token emptied; the load as a whole
  // still succeeds.
  EXPECT_EQ((*loaded)[0].auth_token, "");
  EXPECT_EQ((*loaded)[0].id, "a");
  EXPECT_EQ((*loaded)[1].auth_token, "token-b");
  EXPECT_EQ((*loaded)[2].auth_token, "clear");

  // Another account's file (or a lost key): every sealed token is empty, every device listed.
  fs::remove(app_dir + "/" + kTokenKeyFileName);
  // Without the key file no sealed token opens, yet the load succeeds and lists all three; a clear
  // token is unaffected.
  auto without_key = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(without_key.ok()) << without_key.error();
  ASSERT_EQ(without_key->size(), 3u);
  EXPECT_EQ((*without_key)[1].auth_token, "");
  EXPECT_EQ((*without_key)[1].name, "Phone");
  EXPECT_EQ((*without_key)[2].auth_token, "clear");
  // The next save makes a new key and seals the tokens it is given.
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("b", "new-token")}, keys).ok());
  auto resealed = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(resealed.ok());
  EXPECT_EQ((*resealed)[0].auth_token, "new-token");
}

TEST_F(PairedStore, LoadFailures) {
  fs::create_directories(app_dir);
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[\"\xff\"]", "stream did not contain valid UTF-8"},
      {"[\xed\xa0\x80]", "stream did not contain valid UTF-8"}, // a UTF-16 surrogate
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    auto loaded = load_paired_devices_from(app_dir, keys);
    ASSERT_FALSE(loaded.ok()) << c.content;
    EXPECT_EQ(loaded.error(), c.error);
  }
  fs::remove(file);
  // A folder in the file's place gives the system's EISDIR text with its number, 21.
  fs::create_directory(file);
  auto is_folder = load_paired_devices_from(app_dir, keys);
  ASSERT_FALSE(is_folder.ok());
  EXPECT_EQ(is_folder.error(), "Is a directory (os error 21)");
}

// The load runs in a child of its own with a memory bound, so that a load that waits for ever
// or reads without end fails the case instead of the whole suite: the answer, or "hung".
std::string load_in_child(const std::string& app_dir, const TokenKeyStore& keys) {
  // The child writes its answer to this pipe; the parent reads it only after the child has ended.
  int out[2];
  if (::pipe(out) != 0)
    return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // 512 MiB beyond what the child has mapped already: a sanitizer build maps terabytes of
    // shadow before the first case, and a cap below that would refuse every new mapping.
    std::size_t mapped_pages = 0;
    // The first field of statm is the program's total size in pages. If it cannot be read the
    // count stays 0 and the cap is just 512 MiB.
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%zu", &mapped_pages) != 1)
        mapped_pages = 0;
      std::fclose(statm);
    }
    // Example with 4096-byte pages and 100000 pages mapped: 409600000 bytes plus 536870912, about
    // 902 MiB of address space.
    const rlim_t cap =
        mapped_pages * std::size_t(::sysconf(_SC_PAGESIZE)) + (std::size_t(512) << 20);
    struct rlimit memory = {cap, cap};
    ::setrlimit(RLIMIT_AS, &memory);
    auto loaded = load_paired_devices_from(app_dir, keys);
    // The answer is "ok" and the device count, or the load's own error text.
    const std::string text = loaded.ok() ? "ok " + std::to_string(loaded->size()) : loaded.error();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  bool ended = false;
  // Checks every 10 ms for up to 10000 ms, so a load still running after about 10 seconds counts
  // as hung.
  for (int waited_ms = 0; waited_ms < 10000 && !ended; waited_ms += 10) {
    ended = ::waitpid(child, nullptr, WNOHANG) == child;
    if (!ended)
      ::usleep(10000);
  }
  // A hung child is killed and reaped so no zombie outlives the case.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(out[0]);
    return "hung";
  }
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, std::size_t(n));
  ::close(out[0]);
  return text;
}

TEST_F(PairedStore, OnlyARegularFileOfASaneSizeIsRead) {
  fs::create_directories(app_dir);
  // 16 << 20 is 16777216 bytes, the 16 MiB named in the expected message.
  const std::size_t limit = std::size_t(16) << 20;
  // A FIFO with no writer would block the open or read; a link to /dev/zero would read without
  // end; a file one byte over the limit is refused by its size alone, while one of exactly the
  // limit ("[]" and limit − 2 spaces) still loads as an empty list.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string answer;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "paired_devices.json is not a regular file"},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); },
       "paired_devices.json is not a regular file"},
      {"a file past the limit",
       [&] {
         write_file(file, "[]");
         // resize_file pads the file with zero bytes up to limit + 1, so only its size, not its
         // content, can be at fault.
         fs::resize_file(file, limit + 1);
       },
       "paired_devices.json is larger than 16 MiB"},
      {"a file of just the limit", [&] { write_file(file, "[]" + std::string(limit - 2, ' ')); },
       "ok 0"},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    c.make();
    EXPECT_EQ(load_in_child(app_dir, keys), c.answer) << c.what;
  }
}

TEST_F(PairedStore, SaveFailures) {
  write_file(tmp / "plain-file", "x");
  // A regular file in the path makes folder creation fail with ENOTDIR, reported as the system
  // text and number 20.
  auto under_file = save_paired_devices_to(tmp / "plain-file/app", {device("a", "")}, keys);
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
  // The key cannot be made where the folder cannot be.
  auto with_token = save_paired_devices_to(tmp / "plain-file/app", {device("a", "t")},
                                           key_file_token_keys(tmp / "plain-file/app"));
  ASSERT_FALSE(with_token.ok());
  EXPECT_EQ(with_token.error(), "Not a directory (os error 20)");
}

TEST_F(PairedStore, TemporariesLeftByAKilledSaveGoAtTheNextSave) {
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "t")}, keys).ok());
  // A save killed between making its temporary and renaming it leaves one just like these.
  // The key file's own temporaries hold the raw key, so they go too.
  std::vector<std::string> orphans;
  for (int i = 0; i < 4; ++i) {
    // Three names follow the list file's temporary pattern and one the key file's; mkstemp
    // replaces the six X's with six letters or digits.
    std::string name = (i < 3 ? file : app_dir + "/" + kTokenKeyFileName) + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "[sealed]", 8), 8);
    ::close(fd);
    orphans.push_back(name);
  }
  // Whatever only resembles one stays: other lengths, other characters, other files' names,
  // folders, links (and what they lead to), files of another user.
  const std::vector<std::string> decoys = {
      "paired_devices.json.abcde", "paired_devices.json.abcdefg", "paired_devices.json.ab-cd_",
      "paired_devices.json.",      "paired_devices.jsonAbCdEf",   "xpaired_devices.json.AbCdEf",
      "device_token.key.AbCdE"};
  for (const auto& name : decoys)
    write_file(app_dir + "/" + name, "x");
  std::set<std::string> kept(decoys.begin(), decoys.end());
  // A folder and a link with six-character suffixes must stay too, so only regular files of the
  // right name are removed.
  kept.insert({kTokenKeyFileName, "paired_devices.json", "paired_devices.json.FOLDER",
               "paired_devices.json.LINK01"});
  fs::create_directory(app_dir + "/paired_devices.json.FOLDER");
  write_file(tmp / "outside.txt", "keep");
  fs::create_symlink(tmp / "outside.txt", app_dir + "/paired_devices.json.LINK01");
  // Only root can give a file to another user, so the foreign-owned decoy is tested only then.
  if (::geteuid() == 0) {
    const std::string theirs = app_dir + "/paired_devices.json.THEIRS";
    write_file(theirs, "x");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    kept.insert("paired_devices.json.THEIRS");
  }

  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "t")}, keys).ok());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(app_dir))
    names.insert(e.path().filename());
  EXPECT_EQ(names, kept);
  // The link's target keeps its content: the cleanup neither follows the link nor removes what it
  // points to.
  EXPECT_EQ(read_file(tmp / "outside.txt"), "keep");
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, std::vector<PairedDeviceConfig>{device("a", "t")});
}

TEST_F(PairedStore, LooserModesAreSetBackWhenTheKeyIsUsed) {
  ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "t")}, keys).ok());
  const std::string key_file = app_dir + "/" + kTokenKeyFileName;
  enum class Use { load, save };
  // Each pass first loosens the folder to 0755 and the key to 0644, then checks that using the
  // key, by a load and then by a save, sets both back.
  for (const Use use : {Use::load, Use::save}) {
    SCOPED_TRACE(use == Use::load ? "load" : "save");
    ASSERT_EQ(::chmod(app_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(key_file.c_str(), 0644), 0);
    if (use == Use::load) {
      auto loaded = load_paired_devices_from(app_dir, keys);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(*loaded, std::vector<PairedDeviceConfig>{device("a", "t")});
    } else {
      auto saved = save_paired_devices_to(app_dir, {device("a", "t")}, keys);
      ASSERT_TRUE(saved.ok()) << saved.error();
    }
    EXPECT_EQ(mode_of(app_dir), 0700u);
    EXPECT_EQ(mode_of(key_file), 0600u);
  }
}

TEST_F(PairedStore, KeyThatCannotBeMadePrivateIsNotUsed) {
  // Only root can hand a file to another user; a user's own files can always be narrowed.
  if (::geteuid() != 0) {
    // Under CI a missing root is a failure rather than a skip, so these cases cannot go unrun
    // unnoticed there.
    if (std::getenv("CI"))
      FAIL() << "needs root in CI";
    GTEST_SKIP() << "needs root to give files to another user";
  }
  const std::string key_file = app_dir + "/" + kTokenKeyFileName;
  constexpr uid_t kNobody = 65534;
  // In each case one of the folder and the key file belongs to nobody and the other to root, so
  // code running as nobody can narrow one of them and not the other.
  struct Case {
    const char* name;
    uid_t folder_owner;
    uid_t key_owner;
    std::string save_error;
  } cases[] = {
      {"the key file is another user's", kNobody, 0,
       "the device token key file " + key_file +
           " cannot be made private (0600): it belongs to another user"},
      {"the folder is another user's", 0, kNobody,
       "the application folder " + app_dir +
           " cannot be made private (0700): it belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "data");
    ASSERT_TRUE(save_paired_devices_to(app_dir, {device("a", "t"), device("b", "")}, keys).ok());
    // Root's temporary folders are opened so that nobody can reach app_dir at all.
    for (const fs::path& open : {tmp.path(), tmp / "data"})
      ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    ASSERT_EQ(::chown(app_dir.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(app_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(key_file.c_str(), c.key_owner, c.key_owner), 0);
    ASSERT_EQ(::chmod(key_file.c_str(), 0644), 0);
    // The list file is handed to nobody, so that the load in the nobody process can read it.
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    const std::string before = read_file(file);

    // The list is loaded and a save is tried as nobody; the result is one line of id=token pairs,
    // then the save's outcome.
    const std::string seen = run_as_nobody([&] {
      auto loaded = load_paired_devices_from(app_dir, keys);
      if (!loaded)
        return "load failed: " + loaded.error();
      std::string text;
      for (const auto& d : *loaded)
        text += d.id + "=" + d.auth_token + ";";
      auto saved = save_paired_devices_to(app_dir, {device("a", "new")}, keys);
      return text + " | " + (saved ? "saved" : saved.error());
    });
    // The devices stay listed, the sealed token loads empty, and a save says why it cannot seal.
    EXPECT_EQ(seen, "a=;b=; | " + c.save_error);
    // The key file's loose mode is left as it was and the list file unchanged: the refused save
    // wrote nothing.
    EXPECT_EQ(mode_of(key_file), 0644u);
    EXPECT_EQ(read_file(file), before);
  }
}

TEST(PairedStoreCommands, UnknownDataFolder) {
  AppHandle app;
  // The data folder lookup fails; both commands must return its error text unchanged.
  app.app_data_dir = [] { return Result<std::string>(err("unknown path")); };
  auto loaded = load_paired_devices(app);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "unknown path");
  auto saved = save_paired_devices(app, SavePairedDevicesArgs{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "unknown path");
}

// A full disk in the middle of a save must leave the previous list whole.
TEST(PairedStoreFullDisk, InterruptedSaveKeepsTheOldFile) {
  // A private mount namespace: the small file system vanishes with this process, whatever
  // happens to the test.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
    if (std::getenv("CI"))
      FAIL() << "cannot make a mount namespace in CI";
    GTEST_SKIP() << "no mount namespace here (not root?)";
  }
  TempDir tmp;
  // A tmpfs of 64 KiB, private to the mount namespace made above, where a full disk is easy to
  // reach.
  if (::mount("tmpfs", tmp.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    if (std::getenv("CI"))
      FAIL() << "cannot mount a tmpfs in CI";
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string app_dir = tmp / "app";
  const auto keys = key_file_token_keys(app_dir);
  const std::vector<PairedDeviceConfig> old_list = {device("a", "token-a"), device("b", "")};
  ASSERT_TRUE(save_paired_devices_to(app_dir, old_list, keys).ok());
  const std::string old_text = read_file(app_dir + "/paired_devices.json");

  // Fill the file system to the last block.
  {
    FILE* filler = std::fopen((tmp / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
  }
  // Forty devices with 1000-character names need about 40 KB, more than the full file system can
  // take.
  std::vector<PairedDeviceConfig> big(40, device("c", "token-c", std::string(1000, 'n')));
  auto saved = save_paired_devices_to(app_dir, big, keys);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "No space left on device (os error 28)");
  EXPECT_EQ(read_file(app_dir + "/paired_devices.json"), old_text);
  auto loaded = load_paired_devices_from(app_dir, keys);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, old_list);
  // Nothing half-written is left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(app_dir)) {
    (void)e;
    ++files;
  }
  // Two entries, the list and the key file: the failed save left no temporary behind.
  EXPECT_EQ(files, 2);
  ::umount2(tmp.path().c_str(), MNT_DETACH);
}

TEST(TokenProtection, SealAndOpen) {
  // Two keys that differ only in their first byte.
  TokenKey k1{}, k2{};
  k1[0] = 1;
  k2[0] = 2;
  auto sealed = protect_token("secret", k1);
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(is_protected_token(*sealed));
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  // A sealed token opens if any key in the list fits, here the second one; with only k2, or with
  // no key at all, it does not open.
  EXPECT_EQ(unprotect_token(*sealed, {k2, k1}), "secret");
  EXPECT_EQ(unprotect_token(*sealed, {k2}), std::nullopt);
  EXPECT_EQ(unprotect_token(*sealed, {}), std::nullopt);
  // An empty payload, characters outside the encoding, a payload too short to hold a sealed value,
  // and a sealed value cut by four characters all fail to open.
  for (const std::string& bad :
       {std::string("qlm-protected:v1:"), std::string("qlm-protected:v1:!!!!"),
        std::string("qlm-protected:v1:AAAA"), sealed->substr(0, sealed->size() - 4)})
    EXPECT_EQ(unprotect_token(bad, {k1}), std::nullopt) << bad;
  // Only the v1 prefix counts as sealed.
  EXPECT_FALSE(is_protected_token("qlm-protected:v2:x"));
  // An empty token can be sealed too and opens as an empty string.
  auto empty = protect_token("", k1);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(unprotect_token(*empty, {k1}), "");
}

// A session bus that accepts the connection and then never answers must not hold the window.
TEST(SecretServiceTimeout, SilentBusGivesUp) {
  TempDir tmp;
  const std::string socket_path = tmp / "bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // listen makes connections succeed while nothing ever accepts or answers them, which is the
  // silent bus the test needs.
  ASSERT_EQ(::listen(listener, 8), 0);
  const std::string address = "unix:path=" + socket_path;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  auto found =
      platform::secret_service_lookup("com.example.test", "probe", std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(found.status, platform::SecretStatus::unavailable);
  // The limit asked for is 300 ms; the test only requires that the lookup gives up, with
  // unavailable, well within 10 seconds.
  EXPECT_LT(took, std::chrono::seconds(10));
  ::close(listener);
}

// With neither the bus address nor the runtime folder set, the lookup reports unavailable.
TEST(SecretServiceTimeout, NoSessionBusIsNotAsked) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  auto found =
      platform::secret_service_lookup("com.example.test", "probe", std::chrono::milliseconds(5000));
  EXPECT_EQ(found.status, platform::SecretStatus::unavailable);
}

} // namespace
} // namespace qlm
