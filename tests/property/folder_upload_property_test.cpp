// Random local trees with links against the folder upload's walk: it always ends, it refuses
// exactly the trees where following links leads back into a folder being walked, and otherwise
// lists every file reachable through folders and links once per path that reaches it.
// Seeded, so a failing seed reproduces.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>

#include "common/temp_dir.hpp"
#include "local/local_walk.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kSeeds = 60;

struct Planted {
  std::vector<fs::path> dirs;  // real folders, the root first
  std::vector<fs::path> files; // real files
  bool dangling = false;
};

// Up to 9 folders, a few files, and a few links of every kind: to the folder itself, its parent,
// the root, a sibling, a file, a link, nowhere.
Planted plant(std::mt19937& gen, const fs::path& root) {
  Planted t;
  t.dirs.push_back(root);
  fs::create_directory(root);
  const int dirs = 1 + static_cast<int>(gen() % 8);
  for (int i = 0; i < dirs; ++i) {
    fs::path d = t.dirs[gen() % t.dirs.size()] / ("d" + std::to_string(i));
    fs::create_directory(d);
    t.dirs.push_back(d);
  }
  const int files = static_cast<int>(gen() % 6);
  for (int i = 0; i < files; ++i) {
    fs::path f = t.dirs[gen() % t.dirs.size()] / ("f" + std::to_string(i) + ".txt");
    std::ofstream(f) << std::string(gen() % 50, 'x');
    t.files.push_back(f);
  }
  const int links = static_cast<int>(gen() % 5);
  for (int i = 0; i < links; ++i) {
    const fs::path where = t.dirs[gen() % t.dirs.size()];
    const fs::path link = where / ("l" + std::to_string(i));
    std::error_code ec;
    switch (gen() % 7) {
    case 0:
      fs::create_directory_symlink(".", link, ec);
      break;
    case 1:
      fs::create_directory_symlink("..", link, ec);
      break;
    case 2:
      fs::create_directory_symlink(root, link, ec);
      break;
    case 3:
    case 4:
      fs::create_directory_symlink(t.dirs[gen() % t.dirs.size()], link, ec);
      break;
    case 5:
      if (!t.files.empty())
        fs::create_symlink(t.files[gen() % t.files.size()], link, ec);
      break;
    default:
      if (gen() % 4 == 0) {
        fs::create_symlink(where / "missing", link, ec);
      }
      break;
    }
  }
  return t;
}

struct Expected {
  bool fails = false;
  std::size_t files = 0;
};

// The same walk done the slow, obvious way: follow every folder and link, keeping the real
// folders of the current descent.
Expected expected_walk(const fs::path& root) {
  Expected e;
  std::vector<fs::path> open;
  std::function<void(const fs::path&)> visit = [&](const fs::path& folder) {
    if (e.fails)
      return;
    const fs::path real = fs::canonical(folder);
    for (const auto& o : open)
      if (o == real) {
        e.fails = true;
        return;
      }
    open.push_back(real);
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::error_code ec;
      const auto st = fs::status(entry.path(), ec);
      if (st.type() == fs::file_type::directory) {
        visit(entry.path());
        if (e.fails)
          return;
      } else if (st.type() == fs::file_type::regular) {
        ++e.files;
      } else {
        e.fails = true; // a dangling link: its size cannot be read
        return;
      }
    }
    open.pop_back();
  };
  visit(root);
  return e;
}

TEST(FolderUploadProperty, LinkedTreesNeverLoop) {
  int refused = 0, listed = 0;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    TempDir sandbox;
    const fs::path root = sandbox.path() / "Upload";
    plant(gen, root);
    const Expected expected = expected_walk(root);

    std::vector<FolderUploadItem> items;
    auto walk = std::async(std::launch::async, [&] {
      return collect_local_files(root, upload_walk_base(root), items);
    });
    // Generous: a small tree is walked in milliseconds; only a loop would take this long.
    ASSERT_EQ(walk.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the walk did not end";
    auto result = walk.get();
    EXPECT_EQ(result.ok(), !expected.fails) << (result.ok() ? "" : result.error());
    if (result.ok()) {
      ++listed;
      EXPECT_EQ(items.size(), expected.files);
      for (const auto& item : items) {
        EXPECT_TRUE(fs::is_regular_file(item.local_path)) << item.local_path;
        EXPECT_EQ(item.relative_path.rfind("Upload/", 0), 0u) << item.relative_path;
        EXPECT_EQ(item.relative_path.find(".."), std::string::npos) << item.relative_path;
      }
    } else {
      ++refused;
    }
  }
  // The generator must produce both kinds, or the property says little.
  EXPECT_GT(refused, 5);
  EXPECT_GT(listed, 5);
}

} // namespace
} // namespace qlm
