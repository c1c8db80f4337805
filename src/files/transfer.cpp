#include "files/transfer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/unique_fd.h"
#include "base/write_all.h"
#include "platform/file_system.h"
#include "protocol/frame.h"
#include "store/log.h"

namespace lf {

namespace fs = std::filesystem;

Result<void> send_download_header(ByteStream& stream, uint8_t status, uint64_t value) {
  WireWriter w(9);
  w.u8(status).u64(value);
  return write_frame(stream, MessageKind::DownloadHeader, w.buffer());
}

std::string numbered_name(std::string_view name, uint64_t n) {
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  std::string_view stem = has_ext ? name.substr(0, dot) : name;
  std::string_view ext = has_ext ? name.substr(dot) : std::string_view{};
  const std::string number = " (" + std::to_string(n) + ")";
  // Cut on character boundaries so that every valid name has alternatives that can be made.
  if (stem.size() + number.size() + ext.size() > kMaxNameBytes) {
    const size_t room = kMaxNameBytes - std::min(kMaxNameBytes, number.size() + ext.size());
    stem = utf8_prefix(stem, room);
    if (stem.size() + number.size() + ext.size() > kMaxNameBytes)
      ext = utf8_prefix(ext, kMaxNameBytes - std::min(kMaxNameBytes, stem.size() + number.size()));
  }
  std::string out(stem);
  out += number;
  out += ext;
  return out;
}

std::string partial_name(std::string_view target) {
  std::string out;
  if (target.size() + kPartialSuffix.size() <= kMaxNameBytes) {
    out = target;
  } else {
    // Names that share the shortened part still get partial files of their own.
    uint32_t hash = 2166136261u;
    for (char c : target) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    char tag[10];
    std::snprintf(tag, sizeof tag, "~%08x", hash);
    out = utf8_prefix(target, kMaxNameBytes - kPartialSuffix.size() - 9);
    out += tag;
  }
  out += kPartialSuffix;
  return out;
}

// ---- Download ----

Result<void> handle_download(FileRequest& request, WireReader& payload) {
  auto path = read_prefixed_string(payload);
  if (!path) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto resolved = open_in_roots(*path, request.roots);
  struct stat st {};
  // Only regular files: a pipe or a device would never end or would block the session.
  if (!resolved || ::fstat(resolved->self.get(), &st) != 0 || !S_ISREG(st.st_mode) || !resolved->parent) {
    return send_download_header(request.stream, FileStatus::FileNotFound, 0);
  }
  const struct stat checked = st;
  UniqueFd file(::openat(resolved->parent.get(), resolved->name.c_str(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file) return send_download_header(request.stream, FileStatus::FileNotAllowed, 0);
  if (::fstat(file.get(), &st) != 0) {
    st.st_size = 0;
  } else if (!S_ISREG(st.st_mode) || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
    // Replaced between the check and the open: not the file that was found.
    return send_download_header(request.stream, FileStatus::FileNotFound, 0);
  }
  if (auto r = send_download_header(request.stream, FileStatus::FileOk, static_cast<uint64_t>(st.st_size));
      !r)
    return r;

  // Frames are built in place: one readv fills the data areas of several frame slots, each
  // right after its 3-byte header, so the bytes are never copied and the file is read in far
  // fewer calls. The frames on the wire are the same as with one 4000-byte read per frame.
  constexpr size_t kSlot = 3 + kChunkSize;
  constexpr size_t kSlots = 16;
  std::vector<uint8_t> slots(kSlot * kSlots);
  iovec parts[kSlots];
  for (size_t i = 0; i < kSlots; ++i) parts[i] = {slots.data() + i * kSlot + 3, kChunkSize};
  const auto send_piece = [&](uint8_t* slot, size_t n) -> Result<void> {
    slot[0] = static_cast<uint8_t>(n + 1);
    slot[1] = static_cast<uint8_t>((n + 1) >> 8);
    slot[2] = MessageKind::FileData;
    if (auto r = write_all(request.stream, std::span(slot, n + 3)); !r) return r;
    return request.stream.flush();
  };
  for (;;) {
    ssize_t n;
    do {
      n = ::readv(file.get(), parts, static_cast<int>(kSlots));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_errno(errno);
    if (n == 0) {
      // The empty end frame.
      if (auto r = send_piece(slots.data(), 0); !r) return r;
      break;
    }
    size_t left = static_cast<size_t>(n);
    for (uint8_t* slot = slots.data(); left > 0; slot += kSlot) {
      const size_t piece = std::min(left, kChunkSize);
      if (auto r = send_piece(slot, piece); !r) return r;
      left -= piece;
    }
  }
  log_line(request.shared,
           pick_text(fill("«{}» se llevó {}", {request.phone_name, display_file_name(resolved->path)}),
                     fill("“{}” downloaded {}", {request.phone_name, display_file_name(resolved->path)})));
  return {};
}

// ---- Upload ----

namespace {

bool exists_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, 0) == 0;
}

// A partial file held under an exclusive lock by this upload. The lock is what marks a
// partial file as in use: a file of that name that nobody holds is left over from a crash.
struct PartialFile {
  UniqueFd fd;
  std::string name;
};

enum class Claim { Claimed, Taken, Failed };

Claim claim_partial(int dir, const std::string& name, PartialFile& out, int& err) {
  for (;;) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd) {
      if (errno == EINTR) continue;
      // A folder or a link under that name is not ours to replace.
      if (errno == EISDIR || errno == ELOOP) return Claim::Taken;
      err = errno;
      return Claim::Failed;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Claim::Taken;
      if (errno == EINTR) continue;
      err = errno;
      return Claim::Failed;
    }
    // The upload that held it may have renamed or removed it before we got the lock.
    struct stat mine {
    }, named{};
    if (::fstat(fd.get(), &mine) != 0) {
      err = errno;
      return Claim::Failed;
    }
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || mine.st_dev != named.st_dev ||
        mine.st_ino != named.st_ino) {
      continue;
    }
    if (!S_ISREG(mine.st_mode)) return Claim::Taken;
    if (::ftruncate(fd.get(), 0) != 0) {
      err = errno;
      ::unlinkat(dir, name.c_str(), 0);
      return Claim::Failed;
    }
    out.fd = std::move(fd);
    out.name = name;
    return Claim::Claimed;
  }
}

// Removed while still locked, so no other upload can take it over in between.
void discard(int dir, PartialFile& partial) {
  ::unlinkat(dir, partial.name.c_str(), 0);
  partial.fd.reset();
}

// The first free name from the n-th alternative on (0 is the name itself).
std::string free_name(int dir, std::string_view name, uint64_t& n) {
  for (;; ++n) {
    std::string candidate = n == 0 ? std::string(name) : numbered_name(name, n);
    if (!exists_at(dir, candidate)) return candidate;
  }
}

}  // namespace

Result<void> handle_upload(FileRequest& request, WireReader& payload) {
  auto folder = read_prefixed_string(payload);
  if (!folder) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto raw_name = read_prefixed_string(payload);
  if (!raw_name) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto announced = payload.u64();
  if (!announced) return send_file_reply(request.stream, FileStatus::FileFailed);

  // Every later step works relative to this one folder handle, opened beneath its root.
  UniqueFd dir;
  if (auto resolved = open_in_roots(*folder, request.roots)) {
    struct stat st {};
    if (::fstat(resolved->self.get(), &st) == 0 && S_ISDIR(st.st_mode)) dir = std::move(resolved->self);
  }
  uint8_t status = FileStatus::FileOk;
  if (!dir) {
    status = FileStatus::FileNotAllowed;
  } else if (!valid_file_name(*raw_name)) {
    status = FileStatus::FileBadName;
  }
  if (auto r = send_file_reply(request.stream, status); !r || status != FileStatus::FileOk) return r;

  const std::string name(trim_name(*raw_name));
  PartialFile partial;
  uint64_t n = 0;
  std::string target;
  for (;; ++n) {
    target = free_name(dir.get(), name, n);
    int err = 0;
    const Claim claim = claim_partial(dir.get(), partial_name(target), partial, err);
    if (claim == Claim::Claimed) break;
    // Another upload of the same name is running: take the next name.
    if (claim == Claim::Taken) continue;
    return fail_errno(err);
  }

  uint64_t received = 0;
  for (;;) {
    auto frame = read_frame(request.stream);
    if (!frame) {
      discard(dir.get(), partial);
      return std::unexpected(frame.error());
    }
    if (frame->kind != MessageKind::FileData) {
      discard(dir.get(), partial);
      return send_file_reply(request.stream, FileStatus::FileFailed);
    }
    if (frame->payload.empty()) break;
    received += frame->payload.size();
    if (received > *announced) {
      discard(dir.get(), partial);
      return send_file_reply(request.stream, FileStatus::FileFailed);
    }
    if (auto r = write_all(partial.fd.get(), std::span<const uint8_t>(frame->payload)); !r) {
      discard(dir.get(), partial);
      return r;
    }
  }
  if (received != *announced) {
    discard(dir.get(), partial);
    return send_file_reply(request.stream, FileStatus::FileFailed);
  }

  // Never replaces a file that took the name meanwhile: the next free name is used instead.
  for (;;) {
    const int err = platform::rename_no_replace(dir.get(), partial.name.c_str(), dir.get(), target.c_str());
    if (err == 0) break;
    if (err != EEXIST) {
      discard(dir.get(), partial);
      return send_file_reply(request.stream, FileStatus::FileFailed);
    }
    ++n;
    target = free_name(dir.get(), name, n);
  }
  partial.fd.reset();
  log_line(request.shared,
           pick_text(fill("«{}» dejó {}", {request.phone_name, display_path(fs::path(target))}),
                     fill("“{}” uploaded {}", {request.phone_name, display_path(fs::path(target))})));
  return send_file_reply(request.stream, FileStatus::FileOk);
}

}  // namespace lf
