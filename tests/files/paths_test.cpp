#include "files/paths.h"

#include <gtest/gtest.h>

#include "file_test_env.h"
#include "files/transfer.h"

namespace lf {
namespace {

using test::fresh_home;
using test::write_file;

TEST(ValidFileName, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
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
  for (char bad : std::string("\"*/:<>?\\|")) {
    EXPECT_FALSE(valid_file_name(std::string("a") + bad + "b")) << bad;
  }
  // 85 three-byte characters are 255 bytes; 86 are too many although only 86 characters.
  std::string euro;
  for (int i = 0; i < 85; ++i) euro += "\u20ac";
  EXPECT_TRUE(valid_file_name(euro));
  EXPECT_FALSE(valid_file_name(euro + "\u20ac"));
  EXPECT_EQ(trim_name("  report.txt  "), "report.txt");
  EXPECT_EQ(trim_name("\u2003a b\u2028"), "a b");
}

TEST(ReadPrefixedString, Table) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<std::string> first;
    size_t position_after;
  };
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

TEST(NumberedName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report (1).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"}, {"notes", "notes (1)"},
      {".profile", ".profile (1)"},     {"photo (1).jpg", "photo (1) (1).jpg"},
  };
  for (const auto& [name, first] : cases) EXPECT_EQ(numbered_name(name, 1), first);
  EXPECT_EQ(numbered_name("report.pdf", 12), "report (12).pdf");
}

TEST(DisplayPath, NamesAndRoot) {
  EXPECT_EQ(display_path("/home/user"), "/home/user");
  EXPECT_EQ(display_file_name("/home/user"), "user");
  EXPECT_EQ(display_file_name("/"), "/");
  EXPECT_EQ(display_file_name(std::string("/tmp/bad\xff")), "bad\ufffd");
}

TEST(PathContainment, ByComponents) {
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

}  // namespace
}  // namespace lf
