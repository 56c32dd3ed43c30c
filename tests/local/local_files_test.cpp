/*
 * Tests the local folder listing, the roots a file pane offers, and the mount table reader behind
 * them. Listings are checked for order, where folders come first, then lower-cased names, and ties
 * keep their order. They are also checked for how files, hidden files and links are classed, for
 * clamped times, path joining, name repair and error texts, including a permission fault seen as
 * the user nobody. system_roots_from is driven by hand-made mount tables and a readable predicate,
 * and mount_points is compared with getmntent's reading of /proc/self/mounts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mntent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "common/run_as_nobody.hpp"
#include "common/temp_dir.hpp"
#include "local/list_local_directory.hpp"
#include "local/system_roots.hpp"
#include "platform/file_system.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using testing::run_as_nobody;
using testing::TempDir;

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Sets both the access and the modification time. AT_SYMLINK_NOFOLLOW would set a link's own time,
// not its target's, and the ASSERT returns only from this helper.
void set_mtime(const std::string& path, time_t sec, long nsec) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> names_of(const LocalListing& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing.entries())
    names.push_back(e.name);
  return names;
}

std::optional<LocalFileEntry> find(const LocalListing& listing, const std::string& name) {
  for (const auto& e : listing.entries())
    if (e.name == name)
      return e;
  return std::nullopt;
}

TEST(ListLocalDirectory, OrdersFoldersFirstThenLowerCasedBytes) {
  TempDir dir;
  // Folders A and C come first. Files follow in byte order of their lower-cased names: "1" (0x31)
  // before "_x" (0x5F) before the letters, "file10" before "file2" as bytes, and "Äpfel" last
  // because its first byte is above ASCII.
  for (const char* name : {"b.txt", "a.txt", "file2", "file10", "zeta", "Äpfel", "_x", "1"})
    write_file(dir / name, "");
  fs::create_directory(dir / "C");
  fs::create_directory(dir / "A");
  auto listed = list_local_directory({dir.path()});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"A", "C", "1", "_x", "a.txt", "b.txt",
                                                         "file10", "file2", "zeta", "Äpfel"}));
}

TEST(ListLocalDirectory, EntriesOfEveryKind) {
  TempDir dir;
  write_file(dir / "five.bin", "12345");
  write_file(dir / ".hidden", "h");
  fs::create_directory(dir / "folder");
  write_file(dir / "folder/inner.txt", "");
  fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  set_mtime(dir / "five.bin", 1'700'000'000, 999'999'999);

  auto listed = list_local_directory({dir.path()});
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The hidden file is listed, inner.txt is not because listing goes one level deep, and ".hidden"
  // leads the files because '.' is below the letters.
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"folder", "link-to-folder", ".hidden",
                                                         "dangling", "five.bin"}));

  const auto folder = find(*listed, "folder");
  EXPECT_TRUE(folder->is_dir);
  EXPECT_EQ(folder->size, 0u);
  // `path` is the listed folder joined with the entry's name.
  EXPECT_EQ(folder->path, dir / "folder");

  const auto file = find(*listed, "five.bin");
  EXPECT_FALSE(file->is_dir);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->modified, 1'700'000'000u); // fraction dropped, not rounded

  // A link to a folder is a folder the pane can open (size 0, as every folder); a link that
  // leads nowhere stays an entry of its own.
  const auto link = find(*listed, "link-to-folder");
  EXPECT_TRUE(link->is_dir);
  EXPECT_EQ(link->size, 0u);
  EXPECT_FALSE(find(*listed, "dangling")->is_dir);

  // A link to a folder can itself be listed.
  auto through_link = list_local_directory({dir / "link-to-folder"});
  ASSERT_TRUE(through_link.ok()) << through_link.error();
  EXPECT_EQ(names_of(*through_link), std::vector<std::string>{"inner.txt"});
  // An entry reached through a link keeps the link's name in its path; nothing is resolved.
  EXPECT_EQ((*through_link)[0].path, dir / "link-to-folder/inner.txt");
}

TEST(ListLocalDirectory, LinksAreListedAsWhatTheyLeadTo) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_file(dir / "file.txt", "12345");
  // The targets cover an absolute folder, a relative folder, a chain through another link, the
  // link's own folder, a folder outside the test, a file, a missing target and a two-link loop.
  // Only links that end at a folder count as folders.
  struct Case {
    const char* name;
    std::string target; // what the link points at, as written into it
    bool is_dir;
  } cases[] = {
      {"to-folder", dir / "folder", true},
      {"to-folder-relative", "folder", true},
      {"to-folder-through-a-link", "to-folder", true},
      {"to-the-folder-it-is-in", ".", true},
      {"to-system-folder", "/usr", true},
      {"to-file", dir / "file.txt", false},
      {"nowhere", dir / "missing", false},
      {"loop-a", "loop-b", false},
      {"loop-b", "loop-a", false},
  };
  for (const auto& c : cases)
    fs::create_symlink(c.target, dir / c.name);
  auto listed = list_local_directory({dir.path()});
  ASSERT_TRUE(listed.ok()) << listed.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = find(*listed, c.name);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->is_dir, c.is_dir);
    if (c.is_dir) {
      EXPECT_EQ(entry->size, 0u);
      // Each link classed as a folder must also open as one, which shows that relative targets are
      // resolved from the link's own folder.
      auto inside = list_local_directory({entry->path});
      EXPECT_TRUE(inside.ok()) << inside.error();
    }
  }
}

TEST(ListLocalDirectory, ModifiedBefore1970IsZero) {
  TempDir dir;
  write_file(dir / "old", "");
  write_file(dir / "epoch", "");
  write_file(dir / "second", "");
  // A time before 1970 clamps to 0 instead of going negative, and 1.9 s after the epoch gives 1.
  set_mtime(dir / "old", -315'619'200, 0); // 1960-01-01
  set_mtime(dir / "epoch", 0, 0);
  set_mtime(dir / "second", 1, 900'000'000);
  auto listed = list_local_directory({dir.path()});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(find(*listed, "old")->modified, 0u);
  EXPECT_EQ(find(*listed, "epoch")->modified, 0u);
  EXPECT_EQ(find(*listed, "second")->modified, 1u);
}

TEST(ListLocalDirectory, NamesEqualButForCaseKeepTheFolderOrder) {
  TempDir dir;
  // Enough entries that a sort which is not stable would show it.
  std::vector<std::string> variants;
  for (const char* n :
       {"readme", "README", "ReadMe", "rEADME", "Readme", "reAdme", "readMe", "READme", "readmE",
        "ReAdMe", "rEaDmE", "REadme", "readME", "ReadmE", "rEadme", "reADME", "README2"})
    write_file(dir / n, "");
  // All names but README2 lower-case to the same text, so they tie. The expected order is the
  // order the platform listing returned them in, which only a stable sort keeps, and README2
  // follows because "readme" is its prefix.
  auto raw = platform::list_directory(dir.path());
  ASSERT_TRUE(raw.ok());
  std::vector<std::string> expected;
  for (const auto& d : *raw)
    if (d.name != "README2")
      expected.push_back(d.name);
  expected.push_back("README2");

  auto listed = list_local_directory({dir.path()});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(names_of(*listed), expected);
}

TEST(ListLocalDirectory, PathJoinAddsNoSecondSlash) {
  TempDir dir;
  write_file(dir / "f", "");
  auto with_slash = list_local_directory({dir.path().string() + "/"});
  ASSERT_TRUE(with_slash.ok());
  // A trailing slash on the folder is not doubled when the name is joined.
  EXPECT_EQ((*with_slash)[0].path, dir.path().string() + "/f");
  auto plain = list_local_directory({dir.path()});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)[0].path, dir.path().string() + "/f");
  // The folder text is kept as given, not normalised.
  auto dotted = list_local_directory({dir.path().string() + "/./"});
  ASSERT_TRUE(dotted.ok());
  EXPECT_EQ((*dotted)[0].path, dir.path().string() + "/./f");
}

TEST(ListLocalDirectory, NameThatIsNotUtf8GetsReplacementCharacter) {
  TempDir dir;
  // The lone 0xFF byte is not valid UTF-8, so the replacement character's three bytes stand in for
  // it in the name.
  write_file(dir / "bad\xff.txt", "");
  auto listed = list_local_directory({dir.path()});
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "bad\xEF\xBF\xBD.txt");
}

TEST(ListLocalDirectory, Errors) {
  TempDir dir;
  write_file(dir / "file", "");
  fs::create_directory(dir / "a..b");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "missing", "Path does not exist"},
      {dir / "missing/deeper", "Path does not exist"},
      {"", "Path does not exist"},
      {dir / "file", "Path is not a directory"},
      {dir / "a..b/..", "Path traversal detected: path must not contain '..'"},
      {dir.path().string() + "\\..", "Path traversal detected: path must not contain '..'"},
  };
  for (const auto& c : cases) {
    auto r = list_local_directory({c.path});
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  auto odd_name = list_local_directory({dir / "a..b"});
  ASSERT_TRUE(odd_name.ok()) << odd_name.error();
  EXPECT_TRUE(odd_name->empty());
}

// As root every folder can be read, so the listing runs in a child that has become "nobody".
std::string list_as_nobody(const std::string& path) {
  return run_as_nobody([&] {
    auto r = list_local_directory({path});
    return r.ok() ? std::string("listed") : r.error();
  });
}

TEST(ListLocalDirectory, UnlistableFolderGivesTheSystemText) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir / "closed");
  ::chmod((dir / "closed").c_str(), 0311); // may be entered and examined, not read
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  EXPECT_EQ(list_as_nobody(dir / "open"), "listed");
  // The refusal is the system's text for the failure plus its number, as os_error_text formats it.
  EXPECT_EQ(list_as_nobody(dir / "closed"), "Permission denied (os error 13)");
  ::chmod((dir / "closed").c_str(), 0700);
}

TEST(OsErrorText, SystemTextWithNumber) {
  // The format is the C library's message for the number, followed by "(os error N)".
  EXPECT_EQ(platform::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(platform::os_error_text(28), "No space left on device (os error 28)");
}

TEST(LowerCaseName, FullUnicodeLowerCasing) {
  EXPECT_EQ(lower_case_name("ABC.TXT"), "abc.txt");
  EXPECT_EQ(lower_case_name("ÄPFEL"), "äpfel");
  // A capital sigma ending a word becomes the final small sigma.
  EXPECT_EQ(lower_case_name("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(lower_case_name("ΣΑ"), "σα");
  // Full mapping: one letter may become two code points.
  EXPECT_EQ(lower_case_name("İ"), "i\xCC\x87");
}

TEST(CompareLocalEntries, Rules) {
  // Only the name and the folder flag vary, so only they can decide the order.
  const auto file = [](const char* n) { return LocalFileEntry{n, n, false, 0, 0}; };
  const auto folder = [](const char* n) { return LocalFileEntry{n, n, true, 0, 0}; };
  // A folder precedes any file, whatever the names.
  EXPECT_TRUE(compare_local_entries(folder("z"), file("a")));
  EXPECT_FALSE(compare_local_entries(file("a"), folder("z")));
  // After lower-casing, '1' compares before '2' as a byte; nothing reads the digits as numbers.
  EXPECT_TRUE(compare_local_entries(file("File10"), file("file2")));
  EXPECT_TRUE(compare_local_entries(file("zeta"), file("Äpfel")));
  EXPECT_TRUE(compare_local_entries(file("a"), file("ab")));
  // Names equal after lower-casing are neither less nor greater, which leaves their order to a
  // stable sort.
  EXPECT_FALSE(compare_local_entries(file("A"), file("a")));
  EXPECT_FALSE(compare_local_entries(file("a"), file("A")));
  // Final sigma (U+03C2) sorts before the ordinary small sigma (U+03C3).
  EXPECT_TRUE(compare_local_entries(file("ΟΔΟΣ"), file("οδοσ")));
  EXPECT_FALSE(compare_local_entries(file("οδοσ"), file("ΟΔΟΣ")));
}

// A mount table line as the rule sees it: each mount its own file system unless told.
platform::MountPoint mounted_at(std::string path, std::string device = "",
                                std::string fs_type = "ext4", std::string root = "/") {
  // A static counter gives every mount made without a device its own "8:N" from 8:100, so such
  // mounts never appear to share a file system. Root "/" marks a whole file system rather than a
  // folder of one.
  static int next_minor = 100;
  if (device.empty())
    device = "8:" + std::to_string(next_minor++);
  return platform::MountPoint{std::move(path), std::move(device), std::move(root),
                              std::move(fs_type), "/dev/x"};
}

TEST(SystemRoots, RootHomeAndMountedVolumes) {
  // Mounts and readability are given here, not read from the machine. "/mnt" is mounted but
  // unreadable, so it drops out; "/mnt2/x" is readable but under no volume place; /proc drops out
  // by its type.
  const std::vector<platform::MountPoint> mounts = {mounted_at("/"),
                                                    mounted_at("/proc", "", "proc"),
                                                    mounted_at("/mnt/data"),
                                                    mounted_at("/media/usb"),
                                                    mounted_at("/run/media/ann/Stick"),
                                                    mounted_at("/media/cd"),
                                                    mounted_at("/run/media/bob/Other"),
                                                    mounted_at("/mnt"),
                                                    mounted_at("/mnt2/x"),
                                                    mounted_at("/media")};
  std::set<std::string> readable_paths = {"/",
                                          "/home/ann",
                                          "/mnt/data",
                                          "/media/usb",
                                          "/media/cd",
                                          "/run/media/ann/Stick",
                                          "/run/media/bob/Other",
                                          "/mnt2/x",
                                          "/media"};
  const auto readable = [&](const std::string& p) { return readable_paths.count(p) > 0; };
  // The home comes from the first argument with its trailing slash removed, not from any mount.
  // The volumes follow grouped as /media, /run/media, then /mnt.
  EXPECT_EQ(system_roots_from("/home/ann/", "ann", mounts, readable),
            (std::vector<std::string>{"/", "/home/ann", "/media", "/media/cd", "/media/usb",
                                      "/run/media/ann/Stick", "/mnt/data"}));
  // Nothing readable: "/" alone, whether or not it can be read.
  EXPECT_EQ(system_roots_from("/home/ann", "ann", mounts, [](const std::string&) { return false; }),
            std::vector<std::string>{"/"});
  // A home that is "/" is not listed twice.
  EXPECT_EQ(system_roots_from("/", "", {}, readable), std::vector<std::string>{"/"});
}

// What a file manager's sidebar offers out of a busy mount table: the user's own volumes, one
// level below the places they are mounted at, and nothing the system mounts for itself.
TEST(SystemRoots, OnlyTheUsersOwnVolumes) {
  const struct Row {
    platform::MountPoint mount;
    bool offered;
    const char* why;
  } table[] = {
      {mounted_at("/", "8:1"), true, "the root"},
      {mounted_at("/home", "8:2"), false, "holds the home folder; not a place for volumes"},
      {mounted_at("/proc", "0:20", "proc"), false, "outside the volume places"},
      {mounted_at("/media/ann/USB", "8:17", "vfat"), true, "the user's stick, udisks style"},
      {mounted_at("/media/bob/Disk", "", "ext4"), false, "another user's volume"},
      {mounted_at("/media/cdrom", "11:0", "iso9660"), true,
       "one level below /media, older mounters"},
      {mounted_at("/media/ann/USB/inner"), false, "deeper than one level"},
      {mounted_at("/run/media/ann/Stick", "", "exfat"), true, "the user's stick, Fedora style"},
      {mounted_at("/run/media/bob/Stick"), false, "another user's volume"},
      {mounted_at("/run/media/ann/Again", "8:17", "vfat"), false, "the same stick mounted twice"},
      {mounted_at("/mnt/data"), true, "a disk mounted by hand"},
      {mounted_at("/mnt/c", "0:60", "9p"), true, "a Windows drive under WSL"},
      {mounted_at("/mnt/nfs", "0:61", "nfs4"), true, "a network share"},
      {mounted_at("/mnt/sshfs", "0:62", "fuse.sshfs"), true, "a FUSE volume"},
      {mounted_at("/mnt/photos", "8:17", "vfat", "/DCIM"), false, "a folder of the listed stick"},
      {mounted_at("/mnt/etc", "8:1", "ext4", "/etc"), false, "a folder of the root file system"},
      {mounted_at("/mnt/docs", "8:2", "ext4", "/ann/Documents"), false,
       "a folder of the home folder"},
      {mounted_at("/mnt/wsl", "0:50", "tmpfs"), false, "memory, not a volume"},
      {mounted_at("/mnt/wsl/docker-desktop-bind-mounts/Ubuntu/4f2a", "8:81"), false,
       "an internal bind mount deep below /mnt"},
      {mounted_at("/mnt/wslg/distro", "8:82"), false, "deeper than one level"},
      {mounted_at("/mnt/snap", "7:3", "squashfs"), false, "a snap's image"},
      {mounted_at("/mnt/auto", "0:70", "autofs"), false, "an automount trigger"},
      {mounted_at("/mnt/layers", "0:80", "overlay"), false, "a container's layers"},
      {mounted_at("/mnt/cgroup", "0:27", "cgroup2"), false, "a kernel interface"},
      {mounted_at("/mnt/sys", "0:21", "sysfs"), false, "a kernel interface"},
      {mounted_at("/mnt/dev", "0:5", "devtmpfs"), false, "a kernel interface"},
      {mounted_at("/mnt/hidden"), false, "hidden by the mount after it at the same path"},
      {mounted_at("/mnt/hidden", "0:90", "tmpfs"), false, "memory, not a volume"},
  };
  std::vector<platform::MountPoint> mounts;
  for (const auto& row : table)
    mounts.push_back(row.mount);
  const auto roots =
      system_roots_from("/home/ann", "ann", mounts, [](const std::string&) { return true; });
  for (const auto& row : table) {
    // A row counts as offered when its exact mount path appears among the roots.
    const bool offered = std::find(roots.begin(), roots.end(), row.mount.path) != roots.end();
    EXPECT_EQ(offered, row.offered) << row.mount.path << ": " << row.why;
  }
  // "/", the home folder, then each place's volumes in path order.
  EXPECT_EQ(roots, (std::vector<std::string>{"/", "/home/ann", "/media/ann/USB", "/media/cdrom",
                                             "/run/media/ann/Stick", "/mnt/c", "/mnt/data",
                                             "/mnt/nfs", "/mnt/sshfs"}));
}

// The mount table as the system's own reader (getmntent) decodes it: the same mounts in the same
// order, blanks and tabs in a path included.
TEST(MountPoints, AsTheSystemReadsTheTable) {
  std::string odd_path;
  // The extra mount is made only as root, and only when a private mount namespace can be set up;
  // otherwise the test compares the existing table alone.
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
    // A private mount namespace: the extra mount goes with this process.
    static TempDir dir;
    // /proc/self/mounts writes blanks, tabs and backslashes in escaped form, which getmntent
    // decodes, so mount_points must decode them the same way.
    odd_path = dir / "with blank\tand tab\\and backslash";
    fs::create_directory(odd_path);
    ASSERT_EQ(::mount("tmpfs", odd_path.c_str(), "tmpfs", 0, "size=16k"), 0);
  }
  using Table = std::vector<std::pair<std::string, std::string>>;
  // The reference reading: each mount's directory and type in table order, as getmntent gives
  // them. A table that cannot be opened yields an empty list, which the ASSERT below rejects.
  auto system_table = [] {
    Table out;
    FILE* table = ::setmntent("/proc/self/mounts", "r");
    if (table == nullptr)
      return out;
    while (const mntent* m = ::getmntent(table))
      out.emplace_back(m->mnt_dir, m->mnt_type);
    ::endmntent(table);
    return out;
  };
  // Other suites make and remove network namespaces (mounts of their own) while this one runs:
  // compare only a reading that the system's table agrees with before and after it.
  Table expected, got;
  // Up to 20 tries; the last reading is compared even if the table kept changing.
  for (int attempt = 0; attempt < 20; ++attempt) {
    expected = system_table();
    got.clear();
    for (const auto& m : platform::mount_points()) {
      got.emplace_back(m.path, m.fs_type);
      // Each device is written as a major:minor pair such as "8:1".
      EXPECT_NE(m.device.find(':'), std::string::npos) << m.path;
      // A namespace file system's root names the namespace ("net:[4026531840]"), not a path.
      if (m.fs_type != "nsfs") {
        // rfind('/', 0) == 0 checks that root begins with a slash.
        EXPECT_EQ(m.root.rfind('/', 0), 0u) << m.path;
      }
    }
    if (system_table() == expected)
      break;
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got, expected);
  // The odd path must come back with its blank, tab and backslash restored, and the detach then
  // clears the mount before the folder is removed.
  if (!odd_path.empty()) {
    EXPECT_NE(
        std::find(got.begin(), got.end(), std::pair<std::string, std::string>(odd_path, "tmpfs")),
        got.end());
    ::umount2(odd_path.c_str(), MNT_DETACH);
  }
}

TEST(SystemRoots, ThisMachine) {
  // Reads this machine's real mount table; whatever it holds, "/" must come first.
  auto roots = get_system_roots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0], "/");
}

} // namespace
} // namespace qlm
