// The local pane's new folder and delete: a folder is made only where asked, and delete moves
// items to the desktop's trash (here the test's own, through XDG_DATA_HOME), never unlinking.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "local/create_local_folder.hpp"
#include "local/trash_local_items.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every entry under root at any depth, as a path relative to root, so a stray nested item shows up
// in the comparison.
std::set<std::string> tree_of(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string());
  return out;
}

void write_file(const std::string& path, const std::string& content) {
  // The temporary stream writes, then closes at the end of the statement.
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a missing file yields an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string shown(const Result<void>& r) {
  // Folds a Result<void> into "ok" or "error " plus the message, so whole answers compare as one
  // string.
  return r ? "ok" : "error " + r.error();
}

TEST(CreateLocalFolder, MakesOneFolderWhereAskedOrNothing) {
  const std::string kInvalid = "error Invalid argument (os error 22)";
  struct Case {
    std::string parent; // "@" stands for the test's folder
    std::string name;
    std::string answer;
    std::string made; // what the test's folder holds afterwards, besides "existing" and "file"
  };
  const Case cases[] = {
      {"@", "New folder", "ok", "New folder"},
      {"@/", "trailing", "ok", "trailing"},
      {"@", "a\\b", "ok", "a\\b"}, // a backslash is part of a name here
      {"@", "", kInvalid, ""},
      {"@", ".", kInvalid, ""},
      {"@", "..", kInvalid, ""},
      {"@", "a/b", kInvalid, ""},
      {"@", std::string("nul\0name", 8), kInvalid, ""},
      {"@", "existing", "error File exists (os error 17)", ""},
      {"@", "file", "error File exists (os error 17)", ""},
      {"@/missing", "x", "error No such file or directory (os error 2)", ""},
      {"@/file", "x", "error Not a directory (os error 20)", ""},
      {"relative", "x", kInvalid, ""},
      {"", "x", kInvalid, ""},
      {"@/existing/..", "x", "error Path traversal detected: path must not contain '..'", ""},
  };
  // Each case gets a fresh folder holding the same two items, so one case cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE("parent " + c.parent + ", name " + c.name);
    TempDir dir;
    fs::create_directory(dir / "existing");
    write_file(dir / "file", "keep");
    std::string parent = c.parent;
    // Only a leading "@" is replaced, which leaves "relative" and the empty parent as given so
    // their refusal is tested.
    if (!parent.empty() && parent[0] == '@')
      parent = dir.path().string() + parent.substr(1);
    EXPECT_EQ(shown(create_local_folder({parent, c.name})), c.answer);
    std::set<std::string> expected{"existing", "file"};
    if (!c.made.empty())
      expected.insert(c.made);
    // The exact tree shows that a refused request created nothing, not even part of a folder.
    EXPECT_EQ(tree_of(dir.path()), expected);
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(dir / c.made));
    }
    // The content of "file" must survive, including the case that names it as the new folder.
    EXPECT_EQ(read_file(dir / "file"), "keep");
  }
}

class TrashLocalItems : public ::testing::Test {
protected:
  void SetUp() override {
    // GIO reads the data folder once per process; every test of this suite runs in its own.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "work/tree/sub");
    write_file(dir / "work/one.txt", "one");
    write_file(dir / "work/tree/sub/deep.txt", "deep");
  }
  // Where a trashed item's contents land; has_info checks for the matching .trashinfo record.
  std::string trashed(const std::string& name) const { return dir / ("data/Trash/files/" + name); }
  bool has_info(const std::string& name) const {
    return fs::exists(dir / ("data/Trash/info/" + name + ".trashinfo"));
  }
  TempDir dir;
};

TEST_F(TrashLocalItems, FileAndFolderTreeGoToTheTrashWhole) {
  // One call takes a file and a folder, and the folder's whole subtree goes with it.
  EXPECT_EQ(shown(trash_local_items({{dir / "work/one.txt", dir / "work/tree"}})), "ok");
  EXPECT_FALSE(fs::exists(dir / "work/one.txt"));
  EXPECT_FALSE(fs::exists(dir / "work/tree"));
  EXPECT_EQ(read_file(trashed("one.txt")), "one");
  EXPECT_EQ(read_file(trashed("tree/sub/deep.txt")), "deep");
  EXPECT_TRUE(has_info("one.txt"));
  EXPECT_TRUE(has_info("tree"));
}

TEST_F(TrashLocalItems, ItemsThatCannotGoStayAndTheRestStillGo) {
  struct Case {
    std::vector<std::string> paths; // relative to the work folder unless absolute or "rel"
    std::string answer;
    std::set<std::string> left; // what the work folder holds afterwards
  };
  const std::string work = dir / "work";
  // The cases run in order on one fixture. The first moves nothing, so one.txt is still there for
  // the second, and the empty list runs after one.txt has gone. In the second case 3 of 4 fail,
  // and the message names the first failure in the given order, "gone", not one.txt, which went.
  const Case cases[] = {
      {{work + "/missing"},
       "error Could not move 1 of 1 items to the trash; the first was " + work +
           "/missing: No such file or directory (os error 2)",
       {"one.txt", "tree", "tree/sub", "tree/sub/deep.txt"}},
      {{work + "/one.txt", work + "/gone", "relative", work + "/tree/sub/../sub"},
       "error Could not move 3 of 4 items to the trash; the first was " + work +
           "/gone: No such file or directory (os error 2)",
       {"tree", "tree/sub", "tree/sub/deep.txt"}},
      {{}, "ok", {"tree", "tree/sub", "tree/sub/deep.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(shown(trash_local_items({c.paths})), c.answer);
    EXPECT_EQ(tree_of(work), c.left);
  }
  // The one item that could go in the mixed case reached the trash unchanged.
  EXPECT_EQ(read_file(trashed("one.txt")), "one");
}

} // namespace
} // namespace qlm
