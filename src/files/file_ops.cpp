/*
 * Handles four file-service requests: open on the PC, move to trash, rename and create folder.
 * Each handler reads its length-prefixed strings from the payload, resolves the path inside the
 * allowed roots with open_in_roots, checks that the operation is allowed, acts, and answers with
 * one status byte through send_file_reply. A malformed string gives FileFailed, and a path that
 * cannot be resolved gives FileNotFound (FileNotAllowed for create folder). Rename and create
 * folder work relative to the held folder descriptors. Open and trash pass the path by name, so
 * they first confirm it with still_at_path.
 */
#include "files/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_system.h"
#include "protocol/frame.h"
#include "store/log.h"

namespace lf {

namespace {

// Follows links, as the existence test of a new name does; `name` is a single plain name.
bool exists_in(int dir, const std::string& name) {
  // Without AT_SYMLINK_NOFOLLOW, a dangling link under that name counts as absent here; the later
  // rename or mkdirat then reports EEXIST for it.
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, 0) == 0;
}

bool is_folder(int fd) {
  struct stat st {};
  // A failed fstat counts as not a folder, so create folder answers FileNotAllowed.
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> send_file_reply(ByteStream& stream, uint8_t status) {
  // The reply is a FileReply frame whose payload is just the status byte.
  return write_frame(stream, MessageKind::FileReply, std::span(&status, 1));
}

Result<void> handle_open_on_pc(FileRequest& request, WireReader& payload) {
  auto path = read_prefixed_string(payload);
  if (!path) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto resolved = open_in_roots(*path, request.roots);
  if (!resolved) return send_file_reply(request.stream, FileStatus::FileNotFound);
  // The desktop opens by name: the name must still lead to what was checked.
  if (!still_at_path(*resolved)) return send_file_reply(request.stream, FileStatus::FileNotFound);
  const bool opened = request.shell.open_with_default_app(resolved->path);
  return send_file_reply(request.stream, opened ? FileStatus::FileOk : FileStatus::FileFailed);
}

Result<void> handle_delete(FileRequest& request, WireReader& payload) {
  auto path = read_prefixed_string(payload);
  if (!path) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto resolved = open_in_roots(*path, request.roots);
  if (!resolved) return send_file_reply(request.stream, FileStatus::FileNotFound);
  // Roots themselves are never trashed: the canonical path is compared with each canonicalised
  // root, so trashing the home folder answers FileNotAllowed.
  if (is_allowed_root(resolved->path, request.roots))
    return send_file_reply(request.stream, FileStatus::FileNotAllowed);
  // The trash moves by name: the name must still lead to what was checked.
  if (!still_at_path(*resolved)) return send_file_reply(request.stream, FileStatus::FileNotFound);
  if (!request.shell.move_to_trash(resolved->path))
    return send_file_reply(request.stream, FileStatus::FileFailed);
  // The log names only the last part of the path, not the folder it was in.
  const std::string name = display_file_name(resolved->path);
  log_line(request.shared, pick_text(fill("«{}» mandó a la papelera {}", {request.phone_name, name}),
                                     fill("“{}” moved {} to the Recycle Bin", {request.phone_name, name})));
  return send_file_reply(request.stream, FileStatus::FileOk);
}

Result<void> handle_rename(FileRequest& request, WireReader& payload) {
  auto path = read_prefixed_string(payload);
  if (!path) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto new_name = read_prefixed_string(payload);
  if (!new_name) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto resolved = open_in_roots(*path, request.roots);
  if (!resolved) return send_file_reply(request.stream, FileStatus::FileNotFound);
  // The new name is checked only after the path resolves, so a missing path answers FileNotFound
  // even when the new name is also bad.
  if (!valid_file_name(*new_name)) return send_file_reply(request.stream, FileStatus::FileBadName);
  const std::string target(trim_name(*new_name));
  // A root has no parent descriptor, so both tests refuse renaming a root.
  if (is_allowed_root(resolved->path, request.roots) || !resolved->parent)
    return send_file_reply(request.stream, FileStatus::FileNotAllowed);
  const int dir = resolved->parent.get();
  // This early answer covers the usual case; a name that appears after this check is caught by the
  // no-replace rename instead.
  if (exists_in(dir, target)) return send_file_reply(request.stream, FileStatus::FileExists);
  // Both names in the folder that was resolved. A file that appears under the new name
  // meanwhile is kept, never replaced.
  const int err = platform::rename_no_replace(dir, resolved->name.c_str(), dir, target.c_str());
  // EEXIST here means the name was taken between the check and the rename.
  if (err == EEXIST) return send_file_reply(request.stream, FileStatus::FileExists);
  return send_file_reply(request.stream, err == 0 ? FileStatus::FileOk : FileStatus::FileFailed);
}

Result<void> handle_create_folder(FileRequest& request, WireReader& payload) {
  auto parent = read_prefixed_string(payload);
  if (!parent) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto name = read_prefixed_string(payload);
  if (!name) return send_file_reply(request.stream, FileStatus::FileFailed);
  auto resolved = open_in_roots(*parent, request.roots);
  // The target may be a root itself, since self then holds the root's descriptor, so new folders
  // can be made directly in home.
  if (!resolved || !is_folder(resolved->self.get())) {
    return send_file_reply(request.stream, FileStatus::FileNotAllowed);
  }
  if (!valid_file_name(*name)) return send_file_reply(request.stream, FileStatus::FileBadName);
  const std::string target(trim_name(*name));
  const int dir = resolved->self.get();
  if (exists_in(dir, target)) return send_file_reply(request.stream, FileStatus::FileExists);
  // The 0777 mode is reduced by the process umask. EEXIST from mkdirat means the name appeared
  // after the check, and it is answered as FileExists rather than FileFailed.
  if (::mkdirat(dir, target.c_str(), 0777) != 0) {
    return send_file_reply(request.stream, errno == EEXIST ? FileStatus::FileExists : FileStatus::FileFailed);
  }
  return send_file_reply(request.stream, FileStatus::FileOk);
}

}  // namespace lf
