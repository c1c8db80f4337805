#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "base/unique_fd.h"
#include "base/write_all.h"

namespace lf::platform {

namespace {

constexpr std::string_view kTempMark = ".tmp-";

// "<name>.tmp-" and the six letters or digits mkostemp puts in place of XXXXXX.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + kTempMark.size() + 6) return false;
  if (!entry.starts_with(name) || entry.substr(name.size(), kTempMark.size()) != kTempMark) return false;
  for (char c : entry.substr(name.size() + kTempMark.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

size_t remove_stale_temporaries(const std::filesystem::path& dir,
                                std::initializer_list<std::string_view> names) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(listing)) {
    for (std::string_view name : names) {
      if (is_temporary_of(e->d_name, name)) found.emplace_back(e->d_name);
    }
  }
  size_t removed = 0;
  for (const std::string& entry : found) {
    UniqueFd f{::openat(dir_fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat held {
    }, named{};
    if (!f || ::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // A save in progress holds its file; only an abandoned one can be locked here.
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::fstatat(dir_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
        named.st_dev != held.st_dev)
      continue;
    if (::unlinkat(dir_fd, entry.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!f) return fail_errno(errno);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<void> replace_file(const std::filesystem::path& link, std::string_view bytes) {
  // A symbolic link keeps pointing at the file: the file it names is the one replaced.
  std::error_code ec;
  std::filesystem::path path = link;
  if (std::filesystem::is_symlink(link, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(link, ec);
    if (!ec) path = resolved;
  }
  // Keep the refusal of a read-only file that a rewrite in place would meet.
  {
    UniqueFd existing{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
    if (!existing && errno != ENOENT) return fail_errno(errno);
  }

  std::string tmp = path.string() + std::string(kTempMark) + "XXXXXX";
  UniqueFd f{::mkostemp(tmp.data(), O_CLOEXEC)};  // mode 0600
  if (!f) return fail_errno(errno);
  // Locked until the rename (the duplicate keeps the lock past the close): what start-up finds
  // unlocked was left by a process that died.
  ::flock(f.get(), LOCK_EX);
  UniqueFd lock{::dup(f.get())};
  auto undo = [&](int err) {
    ::unlink(tmp.c_str());
    return fail_errno(err);
  };
  if (auto r = write_all(f.get(), bytes); !r) {
    ::unlink(tmp.c_str());
    return r;
  }
  if (::fsync(f.get()) != 0) return undo(errno);
  if (::close(f.release()) != 0) return undo(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return undo(errno);

  // Make the rename itself durable; a failure here changes nothing that was promised.
  UniqueFd dir{::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir) ::fsync(dir.get());
  return {};
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail_errno(EEXIST);
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_private_dirs(dir.parent_path()); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno(errno);
  return {};
}

}  // namespace lf::platform
