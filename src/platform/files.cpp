#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "base/write_all.h"

namespace lf::platform {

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

  std::string tmp = path.string() + ".tmp-XXXXXX";
  UniqueFd f{::mkostemp(tmp.data(), O_CLOEXEC)};  // mode 0600
  if (!f) return fail_errno(errno);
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
