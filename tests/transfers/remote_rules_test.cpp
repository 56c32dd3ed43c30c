/*
 * Tests rules applied when a remote folder is listed and downloaded. parse_remote_listing turns a
 * browse answer's items into RemoteFileEntry values. remote_relative_path and stays_inside decide
 * where an entry lands locally and whether it may. remote_folder_name and download_folder_name
 * pick the local folder's name, and without_trailing_slashes is the trim both sides share. Each
 * test is a table of inputs against expected values or exact error texts.
 */
#include "device/remote_path_rules.hpp"

#include <gtest/gtest.h>

#include "device/remote_listing.hpp"
#include "local/path_trim.hpp"

namespace qlm {
namespace {

TEST(ParseRemoteListing, ReadsEntriesAndLenientFields) {
  // Lenient fields never fail the listing. An isDirectory given as the string "true" or as null
  // reads as false. A size that is a string, negative, fractional, written with an exponent or
  // above 2^64-1 reads as 0. The unknown top-level key "other" is ignored.
  auto listed = parse_remote_listing(R"({"items":[
    {"name":"Music","path":"/s/Music","isDirectory":true,"size":4096,"lastModified":1},
    {"name":"a.mp3","path":"/s/a.mp3","size":12345678901},
    {"name":"str","path":"/s/str","isDirectory":"true","size":"7"},
    {"name":"neg","path":"/s/neg","isDirectory":null,"size":-1},
    {"name":"frac","path":"/s/frac","size":1.5},
    {"name":"exp","path":"/s/exp","size":1e3},
    {"name":"max","path":"/s/max","size":18446744073709551615},
    {"name":"over","path":"/s/over","size":18446744073709551616}
  ],"other":0})");
  ASSERT_TRUE(listed.ok()) << listed.error();
  struct Want {
    const char* name;
    const char* path;
    std::uint64_t size;
    bool is_dir;
  } want[] = {{"Music", "/s/Music", 4096, true},
              {"a.mp3", "/s/a.mp3", 12345678901ull, false},
              {"str", "/s/str", 0, false},
              {"neg", "/s/neg", 0, false},
              {"frac", "/s/frac", 0, false},
              {"exp", "/s/exp", 0, false},
              {"max", "/s/max", 18446744073709551615ull, false},
              {"over", "/s/over", 0, false}};
  // Entries must come back in the order of the items array.
  ASSERT_EQ(listed->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& e = (*listed)[i];
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.path, want[i].path);
    EXPECT_EQ(e.size, want[i].size) << e.name;
    EXPECT_EQ(e.is_dir, want[i].is_dir) << e.name;
  }
}

TEST(ParseRemoteListing, ErrorTexts) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"([])", "Invalid response format"},
      {R"({})", "Invalid response format"},
      {R"({"items":{}})", "Invalid response format"},
      {R"({"items":null})", "Invalid response format"},
      {R"({"items":[1]})", "Missing name"},
      {R"({"items":[{"path":"/x"}]})", "Missing name"},
      {R"({"items":[{"name":7,"path":"/x"}]})", "Missing name"},
      {R"({"items":[{"name":"x"}]})", "Missing path"},
      {R"({"items":[{"name":"x","path":null}]})", "Missing path"},
      // The first bad item decides, even after good ones.
      {R"({"items":[{"name":"ok","path":"/ok"},{"name":"x"},{"path":"/y"}]})", "Missing path"},
  };
  // A top-level value other than an object with an items array gives "Invalid response format".
  // Within an item that is no object, or one lacking a usable name, "Missing name" is reported
  // before "Missing path" is considered.
  for (const auto& c : cases) {
    auto listed = parse_remote_listing(c.body);
    ASSERT_FALSE(listed.ok()) << c.body;
    EXPECT_EQ(listed.error(), c.error) << c.body;
  }
  // Text that is no JSON keeps the library's parse error message but not its "[json.exception"
  // prefix.
  auto broken = parse_remote_listing("<html>");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
  EXPECT_EQ(broken.error().find("[json.exception"), std::string::npos) << broken.error();
}

TEST(RemoteRelativePath, PrefixOrName) {
  struct Case {
    const char* remote;
    const char* path;
    const char* name;
    const char* want;
  } cases[] = {
      {"/s/Music", "/s/Music/a.mp3", "a.mp3", "a.mp3"},
      {"/s/Music", "/s/Music/Rock/b.mp3", "b.mp3", "Rock/b.mp3"},
      {"/s/Music/", "/s/Music/x", "x", "x"},
      {"/s/Music", "/s/Music//x", "x", "x"},
      {"/a/b", "/a/bc/x", "x", "c/x"},        // a plain text prefix, not a path comparison
      {"/s/Music", "/elsewhere/y", "y", "y"}, // outside the folder: lands under its name
      {"/s/Music", "/s/Musi", "Musi", "Musi"},
  };
  // The remote folder, with its trailing slashes trimmed, is cut from the front of the entry's
  // path along with the slashes after it. A path not starting with that text falls back to the
  // entry's name.
  for (const auto& c : cases) {
    RemoteFileEntry e{c.path, c.name, 0, false};
    EXPECT_EQ(remote_relative_path(c.remote, e), c.want) << c.path;
  }
}

TEST(StaysInside, OnlyRealEscapesAreRefused) {
  struct Case {
    const char* rel;
    bool inside;
  } cases[] = {
      {"a.mp3", true},     {"Rock/b.mp3", true}, {"song..mp3", true},  {"a..b/c", true},
      {"...", true},       {"..x", true},        {"", true},           {"./x", true},
      {"..", false},       {"../x", false},      {"a/../../x", false}, {"a/..", false},
      {"a\\..\\x", false}, {"/etc/x", false},    {"\\x", false},       {"C:x", false},
      {"c:/x", false},     {"1:x", true},
  };
  // Refused: a ".." segment split on either slash, a leading slash or backslash, or a letter and
  // colon at the start. Kept: dots within names, "./x", the empty path and a digit before a colon.
  for (const auto& c : cases)
    EXPECT_EQ(stays_inside(c.rel), c.inside) << c.rel;
}

TEST(RemoteFolderName, LastSegment) {
  struct Case {
    const char* remote;
    const char* want;
  } cases[] = {{"/storage/emulated/0/Music", "Music"},
               {"/s/Music/", ""},
               {"Music", "Music"},
               {"/", ""},
               {"/s/..", ".."}};
  // The text after the last "/" is returned as is: a trailing slash yields "" and "/s/.." yields
  // "..".
  for (const auto& c : cases)
    EXPECT_EQ(remote_folder_name(c.remote), c.want) << c.remote;
}

// The one trim of both sides: only the root differs, a local "/" staying the root folder and a
// remote "/" naming no folder of its own.
TEST(WithoutTrailingSlashes, TheRootIsKeptOrDroppedAsAsked) {
  struct Case {
    const char* path;
    const char* kept;
    const char* dropped;
  } cases[] = {
      {"", "", ""},
      {"/", "/", ""},
      {"///", "/", ""},
      {"/s/Photos", "/s/Photos", "/s/Photos"},
      {"/s/Photos/", "/s/Photos", "/s/Photos"},
      {"/s/Photos///", "/s/Photos", "/s/Photos"},
      {"Photos/", "Photos", "Photos"},
      {"/s//Photos", "/s//Photos", "/s//Photos"},    // only the end is trimmed
      {"/s/Photos\\", "/s/Photos\\", "/s/Photos\\"}, // a backslash is part of a name
  };
  // Both modes are checked on the same input, so they may differ only where the whole text is
  // slashes.
  for (const auto& c : cases) {
    EXPECT_EQ(without_trailing_slashes(c.path, RootSlash::kept), c.kept) << c.path;
    EXPECT_EQ(without_trailing_slashes(c.path, RootSlash::dropped), c.dropped) << c.path;
  }
}

// Trailing slashes go before the last name is taken. An empty name or "." is refused. ".." and
// "C:" are refused as leading outside the local parent, whose path appears in the text. A control
// character is refused too, and the quoted path shows it escaped as \x01.
TEST(DownloadFolderName, TheRemoteFoldersOwnNameOrTheRefusal) {
  struct Case {
    const char* remote;
    const char* want; // the name, or the error after "Refusing to download "
  } cases[] = {
      {"/storage/emulated/0/DCIM", "DCIM"},
      {"/s/Photos//", "Photos"},
      {"Photos", "Photos"},
      {"/", "/: the remote path has no folder name"},
      {"", ": the remote path has no folder name"},
      {"/s/.", "/s/.: the remote path has no folder name"},
      {"/s/..", "/s/..: its folder name would lead outside /home/u"},
      {"C:", "C:: its folder name would lead outside /home/u"},
      {"/s/a\x01z", "/s/a\\x01z: its folder name holds a control character"},
  };
  for (const auto& c : cases) {
    auto name = download_folder_name(c.remote, "/home/u");
    // One comparison covers both outcomes: a value is checked against the name, and an error
    // against the fixed prefix followed by the case's text.
    EXPECT_EQ(name ? *name : name.error(),
              name ? c.want : "Refusing to download " + std::string(c.want))
        << c.remote;
  }
}

} // namespace
} // namespace qlm
