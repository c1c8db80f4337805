/*
 * Builds, once per process, a locked sandbox folder that holds HOME, the XDG folders, the
 * configuration and an outside folder, points the environment at it and removes it at exit. base()
 * creates it on first call, and reset_home rebuilds the home tree before each input. The two
 * checks then abort when the outside folder changed or when the replies are not whole frames.
 */
#include "fuzz_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "protocol/frame.h"

namespace lf::fuzz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutsideText = "outside the shared roots\n";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fixed folder per harness, /dev/shm/lf-fuzz-<program>-<slot>, so that paths in the seeds
// name real files; the first slot no other run holds, by a lock kept for the process's life.
fs::path take_folder() {
  // tmpfs when there is one: configuration saves sync their file.
  const fs::path parent = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  // Each slot has a lock file beside its folder; the first slot whose lock can be taken without
  // waiting is used, and after 1000 taken slots the run aborts.
  for (int slot = 0; slot < 1000; ++slot) {
    const fs::path folder =
        parent / ("lf-fuzz-" + std::string(program_invocation_short_name) + "-" + std::to_string(slot));
    const std::string lock_path = folder.string() + ".lock";
    // The descriptor is never closed, so the flock stays held until the process ends; O_NOFOLLOW
    // refuses a link in place of the lock file.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) continue;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      continue;
    }
    // Left over from a run that crashed: start clean.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!fs::create_directory(folder, ec)) fail("cannot make the sandbox folder");
    // canonical resolves any link in the parent, so base() holds no link components.
    return fs::canonical(folder);
  }
  fail("no free sandbox folder");
}

fs::path make_base() {
  const fs::path b = take_folder();
  for (const char* sub : {"home", "outside", "config", "data", "xdg-config", "sysdata", "bin"})
    fs::create_directories(b / sub);
  write(b / "outside" / "secret.txt", kOutsideText);

  ::setenv("HOME", (b / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (b / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (b / "xdg-config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (b / "sysdata").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (b / "sysdata").c_str(), 1);
  ::setenv("PATH", (b / "bin").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (b / "no-bus").string()).c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::setenv("LANTERNFIG_LANG", "en", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_ID");
  ::unsetenv("PULSE_SERVER");

  // Only standard output is redirected; standard error stays, so fail messages are still seen.
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  return b;
}

void remove_base() {
  std::error_code ec;
  fs::remove_all(base(), ec);
  // The lock file is removed too; the lock itself is released when the process exits.
  fs::remove(base().string() + ".lock", ec);
}

}  // namespace

const fs::path& base() {
  // Never destroyed: the exit handler that removes the folder still needs its name.
  static const fs::path* const b = [] {
    auto* made = new fs::path(make_base());
    // Registered only after the folder exists, so remove_base always has a name to remove.
    std::atexit(remove_base);
    return made;
  }();
  return *b;
}

void reset_home() {
  const fs::path home = base() / "home";
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home / "docs", ec);
  write(home / "notes.txt", "hello\n");
  write(home / "docs" / "report.pdf", std::string(5000, 'x'));
  // A directory link to the outside folder, so a path such as out/secret.txt names the outside
  // file from inside home.
  fs::create_directory_symlink(base() / "outside", home / "out", ec);
}

void check_outside_untouched() {
  const fs::path outside = base() / "outside";
  size_t entries = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(outside, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++entries;
  // Exactly one entry, secret.txt; any added, removed or unreadable entry aborts.
  if (ec || entries != 1) fail("the folder outside the roots changed");
  std::ifstream in(outside / "secret.txt", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (text != kOutsideText) fail("the file outside the roots changed");
}

void check_frames(std::span<const uint8_t> bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // A length of 0 is illegal, so fewer than 3 bytes left cannot hold a frame.
    if (bytes.size() - pos < 3) fail("a reply frame is cut short");
    // Each frame starts with a two-byte little-endian length followed by that many bytes. Example:
    // 05 00 then five bytes advances pos by 7.
    const size_t len = bytes[pos] | (static_cast<size_t>(bytes[pos + 1]) << 8);
    if (len == 0 || len > kMaxFrameLength) fail("a reply frame has an illegal length");
    if (bytes.size() - pos - 2 < len) fail("a reply frame is cut short");
    pos += 2 + len;
  }
}

}  // namespace lf::fuzz
