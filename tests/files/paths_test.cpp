/*
 * Tests the path rules behind file requests. They cover which names are accepted and how they are
 * trimmed, reading length-prefixed UTF-8 strings, making numbered and partial-upload names that
 * stay within kMaxNameBytes, display forms of paths, containment by whole components, and the list
 * of allowed roots. The last tests resolve and open paths so that links and dot-dot cannot lead
 * out of a root. The two open_beneath variants share one table, and open_in_roots results are
 * checked again after their folder is swapped or their file is moved.
 */
#include "files/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <cerrno>

#include "file_test_env.h"
#include "files/transfer.h"
#include "platform/file_system.h"

namespace lf {
namespace {

using test::fresh_home;
using test::write_file;

TEST(ValidFileName, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Whitespace, including Unicode spaces, is trimmed before checking, so padded names pass. Names
  // ending in a dot, dot-only, blank or empty names, control characters below 0x20, reserved
  // punctuation and names over 255 bytes fail. DEL and device names such as CON pass. The "a\x7f"
  // "b" pair is split because a hex escape would otherwise swallow the 'b'.
  const Case cases[] = {
      {"report.txt", true},
      {"  report.txt  ", true},
      {"\u00a0report.txt\u3000", true},
      {"name.", false},
      {" . ", false},
      {"..", false},
      {"", false},
      {"   ", false},
      {"a:b", false},
      {"a\tb", false},
      {"a\x7f"
       "b",
       true},
      {"CON", true},
      {"caf\u00e9", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"x\x01", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_file_name(c.name), c.valid) << '"' << c.name << '"';
  // Each of the nine reserved characters is tried between two letters.
  for (char bad : std::string("\"*/:<>?\\|")) {
    EXPECT_FALSE(valid_file_name(std::string("a") + bad + "b")) << bad;
  }
  // 85 three-byte characters are 255 bytes; 86 are too many although only 86 characters.
  std::string euro;
  for (int i = 0; i < 85; ++i) euro += "\u20ac";
  EXPECT_TRUE(valid_file_name(euro));
  EXPECT_FALSE(valid_file_name(euro + "\u20ac"));
  // Only the ends are trimmed, including an em space and a line separator; the inner space in "a
  // b" stays.
  EXPECT_EQ(trim_name("  report.txt  "), "report.txt");
  EXPECT_EQ(trim_name("\u2003a b\u2028"), "a b");
}

TEST(ReadPrefixedString, Table) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<std::string> first;
    size_t position_after;
  };
  // The length is 16-bit little-endian, so {3, 0} announces three bytes. Strings whose length runs
  // past the data, a buffer too short for the length, and invalid UTF-8 are refused. The position
  // is checked only on success.
  const Case cases[] = {
      {{3, 0, 'a', 'b', 'c', 'x'}, "abc", 5},
      {{0, 0}, "", 2},
      {{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, std::nullopt, 0},
      {{5}, std::nullopt, 0},
      {{}, std::nullopt, 0},
      {{2, 0, 0xC3, 0x28}, std::nullopt, 0},
      {{2, 0, 0xC3, 0xA9}, "\u00e9", 4},
  };
  for (const auto& c : cases) {
    WireReader r(c.bytes);
    auto s = read_prefixed_string(r);
    EXPECT_EQ(s, c.first);
    if (s) {
      EXPECT_EQ(r.position(), c.position_after);
    }
  }
}

// The number goes before the last extension only: "archive.tar.gz" becomes "archive.tar (1).gz". A
// leading dot does not start an extension, and an existing "(1)" is not counted up.
TEST(NumberedName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report (1).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"}, {"notes", "notes (1)"},
      {".profile", ".profile (1)"},     {"photo (1).jpg", "photo (1) (1).jpg"},
  };
  for (const auto& [name, first] : cases) EXPECT_EQ(numbered_name(name, 1), first);
  EXPECT_EQ(numbered_name("report.pdf", 12), "report (12).pdf");
  // Near the length limit the stem gives way, on a character boundary; then the extension.
  std::string euros;
  for (int i = 0; i < 83; ++i) euros += "\u20ac";  // 249 bytes
  // 251 + 4 = 255 bytes must lose 4 stem bytes to fit " (1)", leaving 247. The euro stem can keep
  // only whole three-byte characters up to 247, so it keeps 246. In "a." + 253 e's, the one-byte
  // stem goes entirely and the extension then gives up three bytes.
  const std::pair<std::string, std::string> long_cases[] = {
      {std::string(251, 'a') + ".txt", std::string(247, 'a') + " (1).txt"},
      {euros + ".txt", euros.substr(0, 246) + " (1).txt"},
      {"a." + std::string(253, 'e'), " (1)." + std::string(250, 'e')},
  };
  for (const auto& [name, first] : long_cases) {
    ASSERT_TRUE(valid_file_name(name));
    EXPECT_EQ(numbered_name(name, 1), first);
    // Even a four-digit number must still fit the limit.
    EXPECT_LE(numbered_name(name, 1000).size(), kMaxNameBytes);
    EXPECT_TRUE(is_valid_utf8(std::span(reinterpret_cast<const uint8_t*>(first.data()), first.size())));
  }
}

TEST(PartialName, KeepsTheSuffixAndFits) {
  EXPECT_EQ(partial_name("photo (1).jpg"), "photo (1).jpg.lanternfig-part");
  // The suffix has 16 bytes, so 239 + 16 = 255 fits unchanged; from 240 bytes on the name must be
  // shortened.
  EXPECT_EQ(partial_name(std::string(239, 'a')), std::string(239, 'a') + ".lanternfig-part");
  std::string euros;
  for (int i = 0; i < 85; ++i) euros += "\u20ac";
  for (const std::string& target : {std::string(240, 'a'), std::string(255, 'a'), euros}) {
    const std::string partial = partial_name(target);
    EXPECT_LE(partial.size(), kMaxNameBytes) << target.size();
    EXPECT_TRUE(partial.ends_with(kPartialSuffix));
    EXPECT_TRUE(is_valid_utf8(std::span(reinterpret_cast<const uint8_t*>(partial.data()), partial.size())));
  }
  // Long names that differ only past the cut keep partial files apart.
  EXPECT_NE(partial_name(std::string(250, 'a') + "1"), partial_name(std::string(250, 'a') + "2"));
}

TEST(DisplayPath, NamesAndRoot) {
  EXPECT_EQ(display_path("/home/user"), "/home/user");
  EXPECT_EQ(display_file_name("/home/user"), "user");
  EXPECT_EQ(display_file_name("/"), "/");
  // Invalid bytes in the last component are shown as U+FFFD.
  EXPECT_EQ(display_file_name(std::string("/tmp/bad\xff")), "bad\ufffd");
}

TEST(PathContainment, ByComponents) {
  // Containment compares whole components, so "/home/username" is not inside "/home/user". A path
  // counts as inside itself, and every absolute path is inside "/".
  EXPECT_TRUE(path_inside("/home/user/Docs", "/home/user"));
  EXPECT_TRUE(path_inside("/home/user", "/home/user"));
  EXPECT_FALSE(path_inside("/home/username", "/home/user"));
  EXPECT_FALSE(path_inside("/home", "/home/user"));
  EXPECT_TRUE(path_inside("/etc", "/"));
  EXPECT_TRUE(same_path("/home/user", "/home/user"));
  EXPECT_FALSE(same_path("/home/user/x", "/home/user"));
}

TEST(AllowedRoots, HomeFirstThenDisk) {
  const auto home = fresh_home();
  // The second flag adds "/" only alongside the home root; on its own it yields no roots.
  EXPECT_EQ(allowed_roots(false, true), RootList{});
  EXPECT_EQ(allowed_roots(true, false), RootList{home});
  EXPECT_EQ(allowed_roots(true, true), (RootList{home, "/"}));
  // A HOME that is not an absolute path is not used; the passwd entry stands in.
  ::setenv("HOME", "relative/home", 1);
  const auto roots = allowed_roots(true, false);
  ASSERT_LE(roots.size(), 1u);
  if (!roots.empty()) {
    EXPECT_EQ(roots.front().native().front(), '/');
  }
  ::setenv("HOME", home.c_str(), 1);
}

// The result is the fully resolved path, accepted only when it lies inside a root. A link is
// judged by its target, so a link from outside into home passes and links out of home fail.
// Missing, empty and relative paths are refused.
TEST(ResolveInRoots, AcceptsOnlyInsideTheRoots) {
  const auto base = fresh_home();
  const auto home = base / "user";
  std::filesystem::create_directories(home / "Docs");
  std::filesystem::create_directories(base / "username");
  std::filesystem::create_directories(base / "other");
  write_file(home / "Docs" / "a.txt", "a");
  write_file(base / "other" / "secret.txt", "s");
  std::filesystem::create_directory_symlink("/etc", home / "etc-link");
  std::filesystem::create_symlink(base / "other" / "secret.txt", home / "secret-link");
  std::filesystem::create_directory_symlink(home / "Docs", base / "other" / "into-home");
  const RootList roots{home};

  EXPECT_EQ(resolve_in_roots((home / "Docs" / "a.txt").string(), roots), home / "Docs" / "a.txt");
  EXPECT_EQ(resolve_in_roots(home.string(), roots), home);
  EXPECT_EQ(resolve_in_roots((home / "Docs" / ".." / "Docs").string(), roots), home / "Docs");
  // A link from outside into a root is accepted as its target.
  EXPECT_EQ(resolve_in_roots((base / "other" / "into-home").string(), roots), home / "Docs");
  // The last entry carries an embedded NUL after "Docs" (13 bytes: NUL, then "/../../other"), and
  // it must be refused rather than read as a shorter path.
  const std::string refused[] = {
      "",
      (home / ".." / "other").string(),
      (home / ".." / "username").string(),
      (home / "etc-link").string(),
      (home / "etc-link" / "passwd").string(),
      (home / "secret-link").string(),
      (home / "missing").string(),
      "/etc/passwd",
      "../../../../etc/passwd",
      (home / "Docs").string() + std::string("\0/../../other", 13),
  };
  for (const auto& path : refused) EXPECT_EQ(resolve_in_roots(path, roots), std::nullopt) << path;
  // With the whole disk shared, the same paths resolve.
  EXPECT_EQ(resolve_in_roots((home / "secret-link").string(), RootList{home, "/"}),
            base / "other" / "secret.txt");
}

// Each path is opened relative to the root descriptor. Any link on the way is refused, even one
// pointing inside. "..", ".", and empty components fail with EXDEV, an empty path opens the root
// itself, and failures come back as negative errno values.
TEST(OpenBeneath, NoLinkOrDotDotOnTheWayWithOrWithoutOpenat2) {
  const auto root = fresh_home();
  std::filesystem::create_directories(root / "a" / "b");
  write_file(root / "a" / "b" / "f.txt", "f");
  std::filesystem::create_directory_symlink(root / "a", root / "abs-link");  // stays inside, still refused
  std::filesystem::create_directory_symlink("a", root / "rel-link");
  std::filesystem::create_symlink("a/b/f.txt", root / "a" / "file-link");
  // An O_PATH descriptor is enough as the base for opening relative paths.
  UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root_fd);
  struct Case {
    std::string relative;
    int flags;
    int error;  // 0: opens
  };
  const Case cases[] = {
      {"", O_PATH | O_DIRECTORY, 0},
      {"a/b/f.txt", O_PATH, 0},
      {"a/b/f.txt", O_RDONLY, 0},
      {"a/b", O_PATH | O_DIRECTORY, 0},
      {"a/b/f.txt", O_PATH | O_DIRECTORY, ENOTDIR},
      {"a/missing", O_PATH, ENOENT},
      {"abs-link/b", O_PATH, -1},
      {"rel-link/b", O_PATH, -1},
      {"rel-link", O_PATH, ELOOP},
      {"a/file-link", O_PATH, ELOOP},
      {"a/file-link", O_RDONLY, ELOOP},
      {"a/../a/b", O_PATH, EXDEV},
      {"..", O_PATH | O_DIRECTORY, EXDEV},
      {"a/./b", O_PATH, EXDEV},
      {"a//b", O_PATH, EXDEV},
  };
  using Open = int (*)(int, std::string_view, int);
  // Both implementations run the same table; only a link in the middle of the path may differ in
  // its error.
  for (Open open : {&platform::open_beneath, &platform::open_beneath_by_walk}) {
    for (const auto& c : cases) {
      const int fd = open(root_fd.get(), c.relative, c.flags);
      if (fd >= 0) ::close(fd);
      if (c.error == 0) {
        EXPECT_GE(fd, 0) << c.relative;
      } else if (c.error == -1) {
        // A link in the middle: refused (openat2 says ELOOP, the walk ENOTDIR).
        EXPECT_TRUE(fd == -ELOOP || fd == -ENOTDIR) << c.relative << " " << fd;
      } else {
        EXPECT_EQ(fd, -c.error) << c.relative;
      }
    }
  }
}

// open_in_roots keeps a parent descriptor, the name within it and the checked path. The root
// itself has no parent and an empty name. still_at_path tells whether the checked path still leads
// to the held file.
TEST(OpenInRoots, HoldsWhatWasCheckedAndSeesASwap) {
  const auto home = fresh_home();
  const auto outside = test::FileTestEnvironment::base() / ("outside-" + home.filename().string());
  std::filesystem::create_directories(home / "d");
  std::filesystem::create_directories(outside);
  write_file(home / "d" / "f.txt", "in");
  write_file(outside / "f.txt", "out");
  std::filesystem::create_directory_symlink(home / "d", home / "in-link");
  const RootList roots{home};

  auto root = open_in_roots(home.string(), roots);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->parent);
  EXPECT_TRUE(root->name.empty());
  // A link whose absolute target stays inside resolves to that target.
  auto file = open_in_roots((home / "in-link" / "f.txt").string(), roots);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, home / "d" / "f.txt");
  EXPECT_EQ(file->name, "f.txt");
  EXPECT_TRUE(still_at_path(*file));

  // The folder swapped for a link to the outside: the name leads elsewhere now.
  std::filesystem::create_directory_symlink(outside, home / "swap");
  // After the exchange "d" is the link to the outside folder, and the real folder sits under
  // "swap".
  ASSERT_EQ(::renameat2(AT_FDCWD, (home / "d").c_str(), AT_FDCWD, (home / "swap").c_str(), RENAME_EXCHANGE),
            0);
  EXPECT_FALSE(still_at_path(*file));
  // The same path now runs through a link to outside and is refused.
  EXPECT_EQ(open_in_roots((home / "d" / "f.txt").string(), roots).has_value(), false);
  // The held descriptors still name the real file, now under "swap".
  UniqueFd held(::openat(file->parent.get(), file->name.c_str(), O_RDONLY | O_CLOEXEC));
  char buf[8] = {};
  ASSERT_EQ(::read(held.get(), buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "in");
  // Swapped back it passes again; moved within the root, it is no longer at its checked path.
  ASSERT_EQ(::renameat2(AT_FDCWD, (home / "d").c_str(), AT_FDCWD, (home / "swap").c_str(), RENAME_EXCHANGE),
            0);
  EXPECT_TRUE(still_at_path(*file));
  // A rename within the same root also makes the checked path stale.
  std::filesystem::rename(home / "d" / "f.txt", home / "d" / "g.txt");
  EXPECT_FALSE(still_at_path(*file));
}

}  // namespace
}  // namespace lf
