/*
 * Tests collect_local_files, uploaded_folder and upload_walk_base on real temporary trees. Each
 * walked file becomes an item whose relative_path starts with the walked folder's own name below
 * the base, whose local_path is the base joined with that path, and whose size is the file's size.
 * The tests pin the walk to the file system's own listing order and check how odd names and
 * symbolic links are handled. They also check how trailing "/" and "/." are trimmed before the
 * base is chosen.
 */
#include "local/local_walk.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/temp_dir.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The order the file system itself lists a tree in, depth first: what the walk must follow.
void listing_order(const fs::path& folder, const std::string& rel, std::vector<std::string>& out) {
  // A subfolder is recursed into where the listing meets it, so its files come before the entries
  // listed after it, and a folder holding no files adds nothing.
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string r = rel + "/" + e.path().filename().string();
    if (fs::is_directory(e.path()))
      listing_order(e.path(), r, out);
    else
      out.push_back(r);
  }
}

TEST(CollectLocalFiles, ListingOrderDepthFirstWithSizes) {
  TempDir tmp;
  write_file(tmp / "Photos/a.jpg", "aaaa");
  write_file(tmp / "Photos/2020/b.jpg", "bb");
  write_file(tmp / "Photos/2020/deep/c.jpg", "");
  write_file(tmp / "Photos/z.txt", "z");
  // Folders without files yield no item, which is why the expected count below is just the four
  // written files.
  fs::create_directories(tmp / "Photos/empty/emptier");

  std::vector<FolderUploadItem> items;
  auto ok = collect_local_files(tmp / "Photos", tmp.path(), items);
  ASSERT_TRUE(ok.ok()) << ok.error();

  std::vector<std::string> want;
  listing_order(tmp / "Photos", "Photos", want);
  std::vector<std::string> got;
  for (const auto& item : items)
    got.push_back(item.relative_path);
  EXPECT_EQ(got, want);
  ASSERT_EQ(items.size(), 4u);
  for (const auto& item : items) {
    // local_path is rebuilt from the base, not the walked folder: tmp joined with
    // "Photos/2020/b.jpg".
    EXPECT_EQ(item.local_path, tmp.path() / item.relative_path);
    EXPECT_EQ(item.size, fs::file_size(item.local_path));
  }
}

TEST(CollectLocalFiles, BaseEqualToFolderGivesNoPrefix) {
  TempDir tmp;
  write_file(tmp / "x/f", "1");
  std::vector<FolderUploadItem> items;
  ASSERT_TRUE(collect_local_files(tmp.path(), tmp.path(), items).ok());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].relative_path, "x/f");
}

TEST(CollectLocalFiles, NamesBecomeDeviceText) {
  TempDir tmp;
  write_file(tmp / "D/back\\slash", "1");
  // 0xFF is not valid UTF-8; the expected set shows the walk replacing it with U+FFFD in the
  // device-side name.
  write_file(tmp / "D/bad\xff", "2");
  std::vector<FolderUploadItem> items;
  ASSERT_TRUE(collect_local_files(tmp / "D", tmp.path(), items).ok());
  std::set<std::string> got;
  for (const auto& item : items)
    got.insert(item.relative_path);
  // Only "/" separates on this system: a backslash stays in the name it belongs to.
  EXPECT_EQ(got, (std::set<std::string>{"D/back\\slash", "D/bad\xEF\xBF\xBD"}));
}

TEST(CollectLocalFiles, LinkToAFolderOutsideIsWalked) {
  TempDir tmp;
  write_file(tmp / "outside/o.txt", "o");
  write_file(tmp / "T/t.txt", "t");
  // The link leads outside T, yet its contents are listed under the link's own name, giving
  // "T/link/o.txt".
  fs::create_directory_symlink(tmp / "outside", tmp / "T/link");
  std::vector<FolderUploadItem> items;
  ASSERT_TRUE(collect_local_files(tmp / "T", tmp.path(), items).ok());
  std::set<std::string> got;
  for (const auto& item : items)
    got.insert(item.relative_path);
  EXPECT_EQ(got, (std::set<std::string>{"T/t.txt", "T/link/o.txt"}));
}

TEST(CollectLocalFiles, LinkLoopsAreRefused) {
  // The link "back" sits in T/sub and points either at the walked root T or at its own folder
  // T/sub; both count as loops, and the error must name the link.
  for (const char* target : {"T", "T/sub"}) {
    TempDir tmp;
    write_file(tmp / "T/sub/f.txt", "f");
    fs::create_directory_symlink(tmp / target, tmp / "T/sub/back");
    std::vector<FolderUploadItem> items;
    auto ok = collect_local_files(tmp / "T", tmp.path(), items);
    ASSERT_FALSE(ok.ok()) << target;
    EXPECT_NE(ok.error().find("link loop"), std::string::npos) << ok.error();
    EXPECT_NE(ok.error().find("back"), std::string::npos) << ok.error();
  }
}

TEST(CollectLocalFiles, BrokenLinkFailsWithTheFileSystemsText) {
  TempDir tmp;
  write_file(tmp / "T/f.txt", "f");
  // A link whose target is missing fails the whole walk instead of being skipped, and the OS error
  // text comes back unchanged.
  fs::create_symlink(tmp / "gone", tmp / "T/dangling");
  std::vector<FolderUploadItem> items;
  auto ok = collect_local_files(tmp / "T", tmp.path(), items);
  ASSERT_FALSE(ok.ok());
  EXPECT_EQ(ok.error(), "No such file or directory (os error 2)");
}

TEST(UploadedFolder, WhatFollowsTheLastNameIsTrimmed) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/a/S", "/a/S"},
      {"/a/S/", "/a/S"},
      {"/a/S//", "/a/S"},
      {"/a/S/.", "/a/S"},
      {"/a/S/./", "/a/S"},
      {"/a/S/.//", "/a/S"},
      {"/a/S/./.", "/a/S"},
      {"/a/./S", "/a/./S"},
      {"/a/S.", "/a/S."},
      {"/a/S/.x", "/a/S/.x"},
      {"/a/S/..", "/a/S/.."},
      {"/", "/"},
      {"/.", "/"},
      {"//.", "/"},
      {"/./", "/"},
      {"/./.", "/"},
      {"rel/.", "rel"},
      {"", ""},
  };
  // Only a trailing run of "/" and "/." is stripped: a "." inside the path, a name ending in a
  // dot, ".x" and ".." all stay, the root trims down to "/", and "" stays empty.
  for (const auto& c : cases) {
    auto folder = uploaded_folder(c.path);
    ASSERT_TRUE(folder.ok()) << c.path << ": " << folder.error();
    EXPECT_EQ(folder->string(), c.folder) << c.path;
  }
  // "." alone has its name only outside the text: it is the current folder.
  for (const char* dot : {".", "./", "./."}) {
    auto folder = uploaded_folder(dot);
    ASSERT_TRUE(folder.ok()) << dot << ": " << folder.error();
    EXPECT_EQ(*folder, fs::current_path()) << dot;
  }
}

// Whatever the tail, upload_walk_base yields tmp, so the item keeps the name S and its local_path
// carries no ".".
TEST(CollectLocalFiles, AFolderNamedWithATrailingDotKeepsItsName) {
  TempDir tmp;
  write_file(tmp / "S/f", "1");
  for (const char* tail : {"/.", "/./", "/.//"}) {
    const fs::path folder = (tmp / "S").string() + tail;
    std::vector<FolderUploadItem> items;
    ASSERT_TRUE(collect_local_files(folder, upload_walk_base(folder), items).ok()) << tail;
    ASSERT_EQ(items.size(), 1u) << tail;
    EXPECT_EQ(items[0].relative_path, "S/f") << tail;
    EXPECT_EQ(items[0].local_path, tmp / "S/f") << tail;
  }
}

TEST(UploadWalkBase, ParentOrTheRootItself) {
  struct Case {
    const char* folder;
    const char* base;
  } cases[] = {{"/a/b", "/a"},   {"/a/b/", "/a"},   {"/a/b//", "/a"},
               {"/a/b/.", "/a"}, {"/a/b/./", "/a"}, {"/a", "/"},
               {"/", "/"},       {"/.", "/"},       {"rel", ""}};
  // The base is the parent of the trimmed folder: "/a/b/./" trims to "/a/b" and gives "/a". The
  // root is its own base, and a single relative name gets an empty base.
  for (const auto& c : cases)
    EXPECT_EQ(upload_walk_base(c.folder), fs::path(c.base)) << c.folder;
}

} // namespace
} // namespace qlm
