/*
 * Wraps Linux calls the file service needs: canonical paths, opening a path confined beneath a
 * folder descriptor, reading a descriptor's current path, and renaming without replacing.
 * open_beneath tries openat2 with RESOLVE_BENEATH and no symlinks, and otherwise falls back to
 * open_beneath_by_walk, which opens one component at a time with O_NOFOLLOW. Both reject empty,
 * "." and ".." components before opening anything. An ENOSYS from openat2 is remembered in a
 * process-wide flag, so later calls go straight to the walk. Opens give a descriptor or -errno;
 * the rename gives 0 or a positive errno.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace lf::platform {

std::optional<std::filesystem::path> canonical_path(std::string_view path) {
  // A NUL would cut the string short at c_str, so such a path is refused rather than resolved to
  // another one.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(path);
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

namespace {

// Each component once: no empty name, no "." or "..", no NUL.
bool plain_components(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  size_t pos = 0;
  // The bound <= size turns a trailing slash into an empty last part, so "a/" fails, and "/a"
  // fails on its empty first part, which refuses absolute paths.
  while (pos <= relative.size()) {
    size_t slash = relative.find('/', pos);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view part = relative.substr(pos, slash - pos);
    if (part.empty() || part == "." || part == "..") return false;
    pos = slash + 1;
  }
  return true;
}

std::atomic<bool> openat2_missing{false};

}  // namespace

int open_beneath_by_walk(int root, std::string_view relative, int flags) {
  if (relative.empty()) {
    // An empty path opens root itself as a new descriptor with the caller's flags.
    const int fd = ::openat(root, ".", flags | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  if (!plain_components(relative)) return -EXDEV;
  int dir = root;
  size_t pos = 0;
  for (;;) {
    const size_t slash = relative.find('/', pos);
    const bool last = slash == std::string_view::npos;
    const std::string part(relative.substr(pos, last ? std::string_view::npos : slash - pos));
    // O_PATH with O_NOFOLLOW opens a link as itself, so a link is seen and refused.
    const int fd = last ? ::openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)
                        : ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is kept before the previous folder is closed, since that close could change it.
    const int err = errno;
    // Each intermediate folder is closed once its child is open; root belongs to the caller and is
    // never closed.
    if (dir != root) ::close(dir);
    if (fd < 0) return -err;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
      ::close(fd);
      return -ELOOP;
    }
    if (last) return fd;
    dir = fd;
    pos = slash + 1;
  }
}

int open_beneath(int root, std::string_view relative, int flags) {
  if (relative.empty() || openat2_missing.load(std::memory_order_relaxed))
    return open_beneath_by_walk(root, relative, flags);
  if (!plain_components(relative)) return -EXDEV;
  const std::string text(relative);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  long fd;
  int tries = 0;
  do {
    fd = ::syscall(SYS_openat2, root, text.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < 100);
  if (fd >= 0) return static_cast<int>(fd);
  // Older kernels, and sandboxes that filter the call, get the same result by a walk.
  if (errno == ENOSYS || errno == EPERM) {
    // EPERM is not remembered, so every later call tries openat2 again before walking.
    if (errno == ENOSYS) openat2_missing.store(true, std::memory_order_relaxed);
    return open_beneath_by_walk(root, relative, flags);
  }
  return -errno;
}

std::optional<std::filesystem::path> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // A result that fills the whole 4096-byte buffer may be cut, so it counts as none.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return std::filesystem::path(buf);
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // Other errors, EEXIST among them, are returned as renameat2 gave them.
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the flag: a hard link never replaces its target either (files only).
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno == EEXIST ? EEXIST : err;
  ::unlinkat(from_dir, from, 0);
  return 0;
}

}  // namespace lf::platform
