/*
 * Tests the configuration store: config_to_toml and parse_config for the TOML text, load_config
 * and load_tls_identity for start-up, and save_config and add_paired_device for changes. Python's
 * tomllib is run as a second reader, so the written text must be valid TOML to a reader other than
 * the store's own. Loading creates missing folders and files with owner-only modes and rewrites a
 * valid file in a fixed layout. It also clears stale temporary files left by interrupted saves,
 * and leaves an invalid file untouched. TempDir and ScopedEnv give each test its own folder and
 * environment.
 */
#include "store/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/secrets.h"
#include "store/shared_state.h"
#include "store/tls_identity.h"
#include "support/command.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // The stat result is not checked; on failure the zero-initialised struct gives mode 0.
  stat(p.c_str(), &st);
  // Masks to the permission bits plus the setuid, setgid and sticky bits.
  return st.st_mode & 07777;
}

// Reads the file with Python's TOML reader and prints chosen values, one per line.
std::string python_reads(const std::filesystem::path& file, const std::string& expr) {
  // The file path is passed as argv[1]. Because the expression sits inside print(...), a
  // comma-separated expression prints as space-separated values followed by one newline.
  auto r = test::run_command({"python3", "-c",
                              "import sys, tomllib\n"
                              "c = tomllib.load(open(sys.argv[1], 'rb'))\n"
                              "print(" +
                                  expr + ")",
                              file.string()});
  // A failed Python run shows its output in the failure message.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

Config sample() {
  Config c;
  c.server_id = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
  c.port = 5000;
  // Contains a double quote, a backslash, a two-byte UTF-8 letter, a newline, a tab and a control
  // byte, each of which a TOML basic string must escape or carry.
  c.device_name = "Desk \"A\" \\ caf\xc3\xa9\n\t\x01";
  // Fields in order: device_id, name, token_sha256, paired_at, last_seen_at.
  c.paired_devices.push_back({"11111111-2222-4333-8444-555555555555", "Pixel", std::string(64, 'a'), 10, 20});
  // Covers an empty name, the largest signed 64-bit paired_at, and a missing last_seen_at.
  c.paired_devices.push_back({"x", "", "t", 9223372036854775807ull, std::nullopt});
  c.allow_power = false;
  c.allow_screen = true;
  c.allow_files = false;
  c.files_whole_disk = true;
  return c;
}

TEST(ConfigStore, WritesTheFixedLayout) {
  Config c = sample();
  c.device_name = "Desk";
  // Top-level keys come in a fixed order, then each device as a [[paired_devices]] table preceded
  // by a blank line. A missing last_seen_at is left out entirely rather than written as an empty
  // value.
  EXPECT_EQ(config_to_toml(c),
            "server_id = \"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b\"\n"
            "port = 5000\n"
            "device_name = \"Desk\"\n"
            "allow_power = false\n"
            "allow_screen = true\n"
            "allow_files = false\n"
            "files_whole_disk = true\n"
            "\n"
            "[[paired_devices]]\n"
            "device_id = \"11111111-2222-4333-8444-555555555555\"\n"
            "name = \"Pixel\"\n"
            "token_sha256 = \"" +
                std::string(64, 'a') +
                "\"\n"
                "paired_at = 10\n"
                "last_seen_at = 20\n"
                "\n"
                "[[paired_devices]]\n"
                "device_id = \"x\"\n"
                "name = \"\"\n"
                "token_sha256 = \"t\"\n"
                "paired_at = 9223372036854775807\n");
}

TEST(ConfigStore, RoundTripsThroughOurReaderAndPython) {
  TempDir dir;
  const Config c = sample();
  write_file(dir.path() / "c.toml", config_to_toml(c));
  // The text is parsed straight from memory, and the result must equal the original in every
  // field.
  auto back = parse_config(config_to_toml(c));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, c);
  // Python's repr doubles the backslash and shows \n, \t and \x01 as escapes. The final False
  // confirms the absent last_seen_at key.
  EXPECT_EQ(python_reads(dir.path() / "c.toml",
                         "repr(c['device_name']), c['port'], len(c['paired_devices']), "
                         "c['paired_devices'][1]['paired_at'], 'last_seen_at' in c['paired_devices'][1]"),
            "'Desk \"A\" \\\\ café\\n\\t\\x01' 5000 2 9223372036854775807 False\n");
}

TEST(ConfigStore, FreshLoadMakesAndWritesDefaults) {
  test::ScopedEnv env;
  TempDir dir;
  // COMPUTERNAME supplies the default device_name, including non-ASCII bytes.
  env.set("COMPUTERNAME", "Estudio \xc3\xb1");
  const auto config_dir = dir.path() / "a" / "lanternfig";
  auto state = load_config(config_dir);
  ASSERT_TRUE(state) << state.error().text;
  const Config& c = state->config;
  // A 36-character lowercase UUID whose version digit (index 14) is 4 and whose variant digit
  // (index 19) is one of 8, 9, a or b.
  EXPECT_EQ(c.server_id.size(), 36u);
  EXPECT_EQ(c.server_id[14], '4');
  EXPECT_NE(std::string("89ab").find(c.server_id[19]), std::string::npos);
  for (char ch : c.server_id) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || ch == '-');
  EXPECT_EQ(c.port, 47800);
  EXPECT_EQ(c.device_name, "Estudio \xc3\xb1");
  // A new config also gets a 6-character PIN and a zero failed-attempt count.
  EXPECT_EQ(state->pin.size(), 6u);
  EXPECT_EQ(state->failed_pin_attempts, 0u);
  EXPECT_EQ(state->config_dir, config_dir);

  const auto file = config_dir / "config.toml";
  EXPECT_EQ(mode_of(config_dir), 0700u);
  // The intermediate folder "a" that load_config had to create gets 0700 as well, not only the
  // final folder.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string text = read_file(file);
  // With no devices, the list is written inline as "paired_devices = []" after device_name, unlike
  // the table form that follows all other keys.
  EXPECT_EQ(text,
            "server_id = \"" + c.server_id +
                "\"\nport = 47800\ndevice_name = \"Estudio \xc3\xb1\"\npaired_devices = []\n"
                "allow_power = true\nallow_screen = true\nallow_files = true\nfiles_whole_disk = false\n");
  EXPECT_EQ(python_reads(file, "c['paired_devices'], c['allow_power'], c['files_whole_disk']"),
            "[] True False\n");
  // Only the file itself: no temporary left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_dir), {}), 1);
}

// A stale temporary is a regular file named config.toml, cert.der or key.der plus ".tmp-" and
// exactly six ASCII letters or digits. In the kept list, one differs by length (3 or 7), one by a
// '!', and others by base name or an added prefix.
TEST(ConfigStore, StartRemovesOnlyOurStaleTemporaryFiles) {
  TempDir dir;
  const auto config_dir = dir.path();
  // Left by saves that a crash cut short.
  const std::string stale[] = {"config.toml.tmp-a1B2c3", "cert.der.tmp-000000", "key.der.tmp-ZzZzZz"};
  // Not ours, or not one of our temporary names.
  const std::string kept[] = {
      "config.toml.tmp-abc", "config.toml.tmp-abc12!", "other.toml.tmp-abcdef", "config.toml.tmp-abcdefg",
      "notes.txt",           "xconfig.toml.tmp-abcdef"};
  for (const auto& n : stale) write_file(config_dir / n, "partial");
  for (const auto& n : kept) write_file(config_dir / n, "keep");
  // A directory and a symlink that match the pattern must also survive, and removing the link must
  // not touch its target.
  std::filesystem::create_directory(config_dir / "config.toml.tmp-folder");
  write_file(dir.path() / "elsewhere", "target");
  std::filesystem::create_symlink(dir.path() / "elsewhere", config_dir / "key.der.tmp-link00");
  // A save still running in another process holds its file.
  write_file(config_dir / "config.toml.tmp-inUse1", "running");
  // flock locks belong to the open file description, so this process's own lock still conflicts
  // with the store opening the file separately, standing in for another process's save.
  const int held = ::open((config_dir / "config.toml.tmp-inUse1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(load_config(config_dir));
  // Both loads run before checking: load_config clears the config temporaries and
  // load_tls_identity clears the cert and key ones and writes key.der.
  ASSERT_TRUE(load_tls_identity(config_dir));
  ::close(held);
  for (const auto& n : stale) EXPECT_FALSE(std::filesystem::exists(config_dir / n)) << n;
  for (const auto& n : kept) EXPECT_EQ(read_file(config_dir / n), "keep") << n;
  EXPECT_TRUE(std::filesystem::is_directory(config_dir / "config.toml.tmp-folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(config_dir / "key.der.tmp-link00"));
  EXPECT_EQ(read_file(dir.path() / "elsewhere"), "target");
  EXPECT_EQ(read_file(config_dir / "config.toml.tmp-inUse1"), "running");
  EXPECT_TRUE(std::filesystem::exists(config_dir / "config.toml"));
  EXPECT_TRUE(std::filesystem::exists(config_dir / "key.der"));
}

TEST(ConfigStore, DeviceNameFallsBackFromComputerName) {
  test::ScopedEnv env;
  TempDir dir;
  // An empty but set COMPUTERNAME is used as it is, while an unset one falls back to the host
  // name.
  env.set("COMPUTERNAME", "");
  auto a = load_config(dir.path() / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->config.device_name, "");  // an empty value is used as it is

  env.unset("COMPUTERNAME");
  char host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  gethostname(host, sizeof host - 1);
  auto b = load_config(dir.path() / "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->config.device_name, host);
}

TEST(ConfigStore, MinimalFileGetsDefaultsAndIsNormalised) {
  TempDir dir;
  // Starts with a UTF-8 byte-order mark and a comment, uses a single-quoted literal string, has an
  // unknown key `extra`, and lists keys out of order.
  write_file(dir.path() / "config.toml",
             "\xEF\xBB\xBF# a comment\ndevice_name = 'PC'\nextra = [1, 2]\nport = 1\nserver_id = \"abc\"\n");
  auto state = load_config(dir.path());
  ASSERT_TRUE(state) << state.error().text;
  EXPECT_EQ(state->config.server_id, "abc");
  EXPECT_EQ(state->config.port, 1);
  EXPECT_TRUE(state->config.paired_devices.empty());
  // Loading fills the defaults and rewrites the file in the fixed layout, dropping the comment,
  // the BOM and the unknown key.
  EXPECT_EQ(read_file(dir.path() / "config.toml"),
            "server_id = \"abc\"\nport = 1\ndevice_name = \"PC\"\npaired_devices = []\n"
            "allow_power = true\nallow_screen = true\nallow_files = true\nfiles_whole_disk = false\n");
}

TEST(ConfigStore, ReadsEveryFormOfPairedDevices) {
  // The inline list mixes a positional 5-element array and an inline table; a missing last_seen_at
  // becomes nullopt in either form.
  auto inline_form = parse_config(
      "server_id = \"s\"\nport = 0\ndevice_name = \"d\"\n"
      "paired_devices = [[\"id1\", \"n1\", \"h1\", 5, 6], {device_id = \"id2\", name = \"n2\", "
      "token_sha256 = \"h2\", paired_at = 7}]\n");
  ASSERT_TRUE(inline_form) << inline_form.error().text;
  ASSERT_EQ(inline_form->paired_devices.size(), 2u);
  EXPECT_EQ(inline_form->paired_devices[0], (PairedDevice{"id1", "n1", "h1", 5, 6}));
  EXPECT_EQ(inline_form->paired_devices[1], (PairedDevice{"id2", "n2", "h2", 7, std::nullopt}));

  // In section form, fields may come in any order, and the unknown key foo is ignored. Ports 0 and
  // 65535 are the bounds of the accepted range.
  auto sections = parse_config(
      "server_id = \"s\"\nport = 65535\ndevice_name = \"d\"\nallow_files = false\n"
      "[[paired_devices]]\nname = \"n\"\ndevice_id = \"i\"\npaired_at = 0\ntoken_sha256 = \"t\"\nfoo = 1\n");
  ASSERT_TRUE(sections) << sections.error().text;
  EXPECT_EQ(sections->port, 65535);
  EXPECT_FALSE(sections->allow_files);
  EXPECT_EQ(sections->paired_devices.at(0), (PairedDevice{"i", "n", "t", 0, std::nullopt}));
}

struct BadFile {
  const char* text;
  const char* report;  // the whole report, or its last line when `whole` is false
  bool whole;
};

TEST(ConfigStore, BadFilesGiveTheReadersReport) {
  const std::string head = "server_id = \"s\"\nport = 1\ndevice_name = \"d\"\n";
  const BadFile cases[] = {
      {"", "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `server_id`", true},
      {"server_id = \"s\"\ndevice_name = \"d\"\n",
       "TOML parse error at line 1, column 1\n  |\n1 | server_id = \"s\"\n  | ^^^^^^^^^^^^^^^\nmissing field "
       "`port`",
       true},
      {"server_id = \"s\"\nport = 70000\ndevice_name = \"d\"\n",
       "TOML parse error at line 2, column 8\n  |\n2 | port = 70000\n  |        ^^^^^\n"
       "invalid value: integer `70000`, expected u16",
       true},
      {"server_id = \"s\"\nport = -1\ndevice_name = \"d\"\n", "invalid value: integer `-1`, expected u16",
       false},
      {"server_id = \"s\"\nport = \"1\"\ndevice_name = \"d\"\n", "invalid type: string \"1\", expected u16",
       false},
      {"server_id = 5\nport = 1\ndevice_name = \"d\"\n", "invalid type: integer `5`, expected a string",
       false},
      {"server_id = \"s\"\nport = 1.5\ndevice_name = \"d\"\n",
       "invalid type: floating point `1.5`, expected u16", false},
      {"server_id = \"s\"\nport = 1\ndevice_name = \"d\"\nallow_power = 1\n",
       "invalid type: integer `1`, expected a boolean", false},
      {"server_id = \"s\"\nport = 1\ndevice_name = \"d\"\npaired_devices = 3\n",
       "invalid type: integer `3`, expected a sequence", false},
      {"server_id = \"s\"\nport = 1\ndevice_name = \"d\"\npaired_devices = [3]\n",
       "invalid type: integer `3`, expected struct PairedDevice", false},
      {"server_id = \"s\"\nport = 1\ndevice_name = \"d\"\npaired_devices = [[\"a\", \"b\", \"c\"]]\n",
       "invalid length 3, expected struct PairedDevice with 5 elements", false},
      {"server_id = \"s\"\nport = 1\ndevice_name = \"d\"\n[[paired_devices]]\ndevice_id = \"i\"\nname = "
       "\"n\"\n"
       "token_sha256 = \"t\"\npaired_at = -5\n",
       "invalid value: integer `-5`, expected u64", false},
      {"server_id = \"s\"\nport = 1\ndevice_name = \"d\"\n[[paired_devices]]\ndevice_id = \"i\"\nname = "
       "\"n\"\n"
       "paired_at = 5\n",
       "missing field `token_sha256`", false},
      {"server_id = \"s\"\nport = 1\nport = 2\ndevice_name = \"d\"\n", "TOML parse error at line 3, column",
       false},
      {"server_id = \"s\nport = 1\n", "TOML parse error at line 1, column", false},
  };
  // Three matching modes: an exact match; a prefix when the expected text is itself a "TOML parse
  // error" header; otherwise the message must end the text after a newline, with the usual header
  // at the start.
  for (const BadFile& c : cases) {
    auto r = parse_config(c.text);
    ASSERT_FALSE(r) << c.text;
    // Every one of these failures is InvalidData, whether it is bad syntax, a wrong type or a
    // value out of range.
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
    if (c.whole) {
      EXPECT_EQ(r.error().text, c.report);
    } else if (std::string(c.report).starts_with("TOML")) {
      EXPECT_TRUE(r.error().text.starts_with(c.report)) << r.error().text;
    } else {
      EXPECT_TRUE(r.error().text.ends_with(std::string("\n") + c.report)) << r.error().text;
      EXPECT_TRUE(r.error().text.starts_with("TOML parse error at line ")) << r.error().text;
    }
  }
}

TEST(ConfigStore, UnreadableOrInvalidFileStopsTheLoadAndIsLeftAlone) {
  TempDir dir;
  // Byte 0xE9 on its own is not valid UTF-8, so the file is rejected before any TOML parsing.
  const std::string latin1 = "server_id = \"s\"\nport = 1\ndevice_name = \"caf\xe9\"\n";
  write_file(dir.path() / "config.toml", latin1);
  auto r = load_config(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(r.error().text, "stream did not contain valid UTF-8");
  // A failed load must not rewrite the file, unlike the normalising rewrite of a valid one.
  EXPECT_EQ(read_file(dir.path() / "config.toml"), latin1);

  write_file(dir.path() / "config.toml", "port = 70000\n");
  ASSERT_FALSE(load_config(dir.path()));
  EXPECT_EQ(read_file(dir.path() / "config.toml"), "port = 70000\n");

  std::filesystem::remove(dir.path() / "config.toml");
  std::filesystem::create_directory(dir.path() / "config.toml");
  auto dir_instead = load_config(dir.path());
  ASSERT_FALSE(dir_instead);
  // A directory in place of the file gives an error carrying the OS code 21, which is EISDIR on
  // Linux.
  EXPECT_NE(dir_instead.error().text.find("(os error 21)"), std::string::npos) << dir_instead.error().text;
}

TEST(ConfigStore, AddPairedDeviceReplacesTheOldEntryAndSaves) {
  TempDir dir;
  auto state = load_config(dir.path());
  ASSERT_TRUE(state);
  // Two entries already share id "a", and every entry with that id is replaced.
  state->config.paired_devices = {{"a", "A", "h", 1, 2}, {"b", "B", "h", 1, 2}, {"a", "A2", "h", 3, 4}};
  // Returns the raw token and whether the save succeeded; the stored entry keeps only sha256_hex
  // of the token.
  const auto [token, saved] = add_paired_device(*state, "a", "New");
  EXPECT_TRUE(saved);
  const auto& list = state->config.paired_devices;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].device_id, "b");
  EXPECT_EQ(list[1].device_id, "a");
  EXPECT_EQ(list[1].name, "New");
  EXPECT_EQ(list[1].token_sha256, sha256_hex(token));
  ASSERT_TRUE(list[1].last_seen_at);
  // A new device gets last_seen_at equal to paired_at, which must exceed 1700000000 rather than
  // stay zero or small.
  EXPECT_EQ(*list[1].last_seen_at, list[1].paired_at);
  EXPECT_GT(list[1].paired_at, 1700000000u);

  // Reading the saved file back must give exactly the in-memory list, and the save keeps mode
  // 0600.
  auto reread = parse_config(read_file(dir.path() / "config.toml"));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->paired_devices, list);
  EXPECT_EQ(mode_of(dir.path() / "config.toml"), 0600u);
}

TEST(ConfigStore, SaveThroughASymlinkReplacesTheFileItNames) {
  TempDir dir;
  auto state = load_config(dir.path() / "c");
  ASSERT_TRUE(state);
  const auto real = dir.path() / "real.toml";
  std::filesystem::rename(dir.path() / "c" / "config.toml", real);
  // config.toml becomes a symlink to a file outside the config folder.
  std::filesystem::create_symlink(real, dir.path() / "c" / "config.toml");
  state->config.allow_power = false;
  ASSERT_TRUE(save_config(*state));
  // The save writes to the file the link names and keeps the link itself in place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "c" / "config.toml"));
  EXPECT_NE(read_file(real).find("allow_power = false\n"), std::string::npos);
}

TEST(ConfigStore, FailedSaveAfterStartUpKeepsTheChangeInMemory) {
  TempDir dir;
  auto state = load_config(dir.path() / "c");
  ASSERT_TRUE(state);
  const std::string before = read_file(dir.path() / "c" / "config.toml");
  // Saves go to state->config_dir rather than the folder the state was loaded from, so pointing it
  // at a missing folder makes every later save fail.
  state->config_dir = dir.path() / "gone";  // no such folder: the save cannot write
  EXPECT_FALSE(add_paired_device(*state, "a", "A").saved);
  // The new device stays in memory even though saving it failed, and the file on disk keeps its
  // earlier text.
  EXPECT_EQ(state->config.paired_devices.size(), 1u);
  EXPECT_FALSE(save_config(*state));
  EXPECT_EQ(read_file(dir.path() / "c" / "config.toml"), before);
}

}  // namespace
}  // namespace lf
