// Random hostile folder listings against the real folder download: whatever the device lists
// (names and paths with "..", "/", "\", drive prefixes, absolute paths, very long names, deep
// trees, folders that list themselves or an ancestor), nothing is created or written outside the
// download's target folder. Seeded, so a failing seed reproduces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "common/temp_dir.hpp"
#include "device/download_folder.hpp"
#include "scripted_device.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using property::ScriptedDevice;
using testing::TempDir;

constexpr int kSeeds = 40;
const std::string kRemoteRoot = "/storage/emulated/0/Shared";

AppHandle quiet_app() {
  AppHandle app;
  app.emit = [](const std::string&, const std::string&) {};
  app.app_data_dir = [] { return Result<std::string>(err("unknown path")); };
  return app;
}

ClientFactory fast_client() {
  return [](const std::string& fp) {
    ClientLimits limits = default_limits(ClientForm::async, fp);
    limits.deadline_ms = 5000;
    limits.body_stall_ms = 5000;
    return make_http_client(fp, ClientForm::async, limits);
  };
}

// Makes up the tree a hostile device lists below kRemoteRoot. `witness` is a folder beside the
// download's target: every escape aims at it, so an escape that works leaves a trace there.
class HostileTree {
public:
  // `cycles`: some folders list themselves or an ancestor, which ends the whole walk with an
  // error before anything is written; so only some seeds have them.
  HostileTree(unsigned seed, const fs::path& witness, bool cycles)
      : gen_(seed), witness_(witness.string()), cycles_(cycles) {}

  std::map<std::string, std::string> build() {
    listings_.clear();
    folder(kRemoteRoot, 0);
    return listings_;
  }

private:
  std::string pick(const std::vector<std::string>& v) { return v[gen_() % v.size()]; }

  // A name (or the tail of a path) a hostile device might use.
  std::string hostile_name() {
    if (gen_() % 2 == 0)
      return "file" + std::to_string(gen_() % 1000) + ".txt";
    switch (gen_() % 16) {
    case 0:
      return "..";
    case 1:
      return "../outside/escaped";
    case 2:
      return "..\\outside\\escaped";
    case 3:
      return "a/../../outside/escaped";
    case 4:
      return "C:\\outside\\escaped";
    case 5:
      return "c:escaped";
    case 6:
      return witness_ + "/escaped";
    case 7:
      return "\\\\server\\share\\escaped";
    case 8:
      return ".";
    case 9:
      return "";
    case 10:
      return std::string(200 + gen_() % 100, 'n');
    case 11:
      return "sub\\..\\..\\..\\outside";
    case 12:
      return "...";
    case 13:
      return "a..b";
    case 14:
      return "/";
    default:
      return "file" + std::to_string(gen_() % 1000) + ".txt";
    }
  }

  std::string entry_path(const std::string& parent, const std::string& name) {
    switch (gen_() % 8) {
    case 0:
      return name; // not below the folder: the name decides
    case 1:
      return "/" + name; // absolute elsewhere
    case 2:
      return parent + "/../" + name; // climbs out of the folder
    case 3:
      return kRemoteRoot + "/../../" + name;
    case 4:
      return witness_ + "/" + name; // the local witness, as a device path
    default:
      return parent + "/" + name;
    }
  }

  void folder(const std::string& path, int depth) {
    json items = json::array();
    const int count = 1 + static_cast<int>(gen_() % 6);
    for (int i = 0; i < count; ++i) {
      const std::string name = hostile_name();
      std::string p = entry_path(path, name);
      bool dir = gen_() % 3 == 0;
      // A folder that lists itself, its parent or the root: the walk must cut it.
      if (cycles_ && gen_() % 12 == 0) {
        p = pick({path, kRemoteRoot, path + "/", path + "//"});
        dir = true;
      }
      items.push_back({{"name", name},
                       {"path", p},
                       {"isDirectory", dir},
                       {"size", gen_() % 100},
                       {"lastModified", 0}});
      if (dir && depth < 6 && !listings_.count(p))
        folder(p, depth + 1);
    }
    // Sometimes a deep plain chain, to reach paths near the file system's limits.
    if (depth == 0 && gen_() % 3 == 0) {
      std::string deep = path;
      for (int d = 0; d < 40; ++d) {
        const std::string child = deep + "/" + std::string(1 + gen_() % 90, 'd');
        listings_[deep] =
            json{{"items",
                  json::array(
                      {{{"name", "d"}, {"path", child}, {"isDirectory", true}, {"size", 0}}})}}
                .dump();
        deep = child;
      }
      items.push_back({{"name", "deep"}, {"path", path + "/deep"}, {"isDirectory", true}});
      listings_[path + "/deep"] = listings_[path];
    }
    listings_[path] = json{{"items", items}}.dump();
  }

  std::mt19937 gen_;
  std::string witness_;
  bool cycles_;
  std::map<std::string, std::string> listings_;
};

TEST(FolderDownloadProperty, HostileListingsNeverWriteOutsideTheTarget) {
  const auto app = quiet_app();
  int written = 0; // files that landed inside the target, over all seeds
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir sandbox;
    const fs::path parent = sandbox.path() / "downloads";
    const fs::path witness = sandbox.path() / "outside";
    fs::create_directories(parent);
    fs::create_directories(witness);
    std::ofstream(witness / "keep.txt") << "untouched";

    HostileTree tree(seed, witness, seed % 4 == 0);
    ScriptedDevice device(tree.build());
    DownloadFolderArgs args;
    args.remote_path = kRemoteRoot;
    args.local_parent_path = parent.string();
    args.token = "t";
    args.remote_ip = device.address();
    auto result = download_folder_with(app, args, fast_client());
    (void)result; // refusing, skipping or finishing are all fine; escaping is not

    const auto after = testing::everything_below(sandbox.path());
    for (const auto& p : after) {
      const bool inside = p == "downloads" || p.rfind("downloads/Shared", 0) == 0;
      const bool witness_file = p == "outside" || p == "outside/keep.txt";
      EXPECT_TRUE(inside || witness_file) << "created outside the target: " << p;
      if (inside && fs::is_regular_file(sandbox.path() / p))
        ++written;
    }
    std::ifstream keep(witness / "keep.txt");
    std::string text((std::istreambuf_iterator<char>(keep)), {});
    EXPECT_EQ(text, "untouched");
  }
  // The listings must also let files through, or the property says little.
  EXPECT_GT(written, kSeeds);
}

// The remote folder's own name decides the local folder: a hostile one is refused before any
// local folder is made.
TEST(FolderDownloadProperty, HostileRemoteFolderNamesAreRefused) {
  const auto app = quiet_app();
  for (const std::string remote :
       {"/storage/..", "..", "/storage/C:", "C:", "/storage/a\\..", "/storage/..\\..\\x"}) {
    SCOPED_TRACE(remote);
    TempDir sandbox;
    const fs::path parent = sandbox.path() / "downloads";
    fs::create_directories(parent);
    ScriptedDevice device({{remote, R"({"items":[{"name":"f","path":"f","isDirectory":false}]})"}});
    DownloadFolderArgs args{remote, parent.string(), "t", device.address(), std::nullopt};
    auto result = download_folder_with(app, args, fast_client());
    const auto after = testing::everything_below(sandbox.path());
    for (const auto& p : after)
      EXPECT_TRUE(p == "downloads" || p.rfind("downloads/", 0) == 0) << p;
    EXPECT_FALSE(fs::exists(sandbox.path() / "f"));
  }
}

// Entries that name no file the download may write (".", the folder itself, a name with NUL or
// another control character, a path ending in "/") are each skipped and counted; they never end
// the download, and the rest lands in the folder named after the remote one however many "/"
// end the remote path. The test knows which entries it made unsafe, so it knows the count.
TEST(FolderDownloadProperty, EntriesThatNameNoSafeFileAreCountedNeverFatal) {
  const auto app = quiet_app();
  int skipped_any = 0;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    const std::string remote = kRemoteRoot + std::string(gen() % 3, '/');
    json items = json::array();
    std::size_t unsafe = 0;
    std::set<std::string> expected = {"downloads", "downloads/Shared"};
    const int count = 1 + static_cast<int>(gen() % 8);
    for (int i = 0; i < count; ++i) {
      const std::string plain = "f" + std::to_string(i) + ".txt";
      std::string path = kRemoteRoot + "/" + plain;
      switch (gen() % 9) {
      case 0:
        path = kRemoteRoot + "/.";
        break;
      case 1:
        path = kRemoteRoot + std::string(gen() % 2, '/'); // the folder itself
        break;
      case 2:
        path = kRemoteRoot + "/n" + std::string(1, '\0') + plain;
        break;
      case 3:
        path = kRemoteRoot + "/c" + std::string(1, static_cast<char>(1 + gen() % 31)) + plain;
        break;
      case 4:
        path = kRemoteRoot + "/del\x7f" + plain;
        break;
      case 5:
        path = kRemoteRoot + "/" + plain + "/";
        break;
      default:
        expected.insert("downloads/Shared/" + plain);
        items.push_back({{"name", plain}, {"path", path}, {"isDirectory", false}, {"size", 10}});
        continue;
      }
      ++unsafe;
      items.push_back({{"name", plain}, {"path", path}, {"isDirectory", false}, {"size", 10}});
    }

    TempDir sandbox;
    const fs::path parent = sandbox.path() / "downloads";
    fs::create_directories(parent);
    ScriptedDevice device(
        std::map<std::string, std::string>{{remote, json{{"items", items}}.dump()}});
    DownloadFolderArgs args{remote, parent.string(), "t", device.address(), std::nullopt};
    auto result = download_folder_with(app, args, fast_client());
    if (unsafe == 0) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ++skipped_any;
      const std::string want = "Download incomplete: " + std::to_string(unsafe) + " of " +
                               std::to_string(items.size()) + " files were skipped: ";
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().substr(0, want.size()), want) << result.error();
    }
    EXPECT_EQ(testing::everything_below(sandbox.path()), expected);
  }
  EXPECT_GT(skipped_any, kSeeds / 2);
}

// A device whose every folder holds one more folder, without end, must not take the program
// down: the walk ends with an error (or the device's own end) instead of running out of stack.
TEST(FolderDownloadProperty, EndlesslyDeepTreeEndsWithAnError) {
  const auto app = quiet_app();
  TempDir sandbox;
  const fs::path parent = sandbox.path() / "downloads";
  fs::create_directories(parent);
  constexpr int kDeviceLimit = 5000; // the test device gives up here, so the test always ends
  std::atomic<int> served{0};
  ScriptedDevice device({}, [&](const std::string& path) {
    if (++served > kDeviceLimit)
      return std::string(R"({"items":[]})");
    return json{
        {"items",
         json::array({{{"name", "x"}, {"path", path + "/x"}, {"isDirectory", true}, {"size", 0}}})}}
        .dump();
  });
  DownloadFolderArgs args{kRemoteRoot, parent.string(), "t", device.address(), std::nullopt};
  auto result = download_folder_with(app, args, fast_client());
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("nested more than"), std::string::npos) << result.error();
  EXPECT_LT(served.load(), kDeviceLimit);
  for (const auto& p : testing::everything_below(sandbox.path()))
    EXPECT_TRUE(p == "downloads" || p.rfind("downloads/Shared", 0) == 0) << p;
}

} // namespace
} // namespace qlm
