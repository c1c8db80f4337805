/*
 * Runs file mode for one phone connection. It first answers whether file access is on, then reads
 * frames in a loop and sends each one to its handler through the kHandlers table. Permission and
 * the allowed roots are read again for every frame, so turning files off or changing whole-disk
 * access takes effect on the next request. The loop ends on Bye, on a closed or unreadable stream,
 * when files are turned off, or when a handler returns a failed result.
 */
#include "files/file_session.h"

#include <utility>

#include "files/file_ops.h"
#include "files/file_service.h"
#include "files/listing.h"
#include "files/transfer.h"
#include "protocol/frame.h"
#include "store/log.h"

namespace lf {

namespace {

using Handler = Result<void> (*)(FileRequest&, WireReader&);

// Maps each message kind to its handler. A kind that is not listed gets a FileFailed reply, and
// the session goes on.
constexpr std::pair<uint8_t, Handler> kHandlers[] = {
    {MessageKind::ListFolder, handle_list_folder},
    {MessageKind::Download, handle_download},
    {MessageKind::Upload, handle_upload},
    {MessageKind::OpenOnPc, handle_open_on_pc},
    {MessageKind::Delete, handle_delete},
    {MessageKind::Rename, handle_rename},
    {MessageKind::CreateFolder, handle_create_folder},
};

struct Permission {
  bool allow_files = false;
  bool files_whole_disk = false;
};

Permission read_permission(SharedState& shared) {
  // Both flags are copied under state_lock, so they are read as one consistent pair.
  std::lock_guard lock(shared.state_lock);
  return {shared.state.config.allow_files, shared.state.config.files_whole_disk};
}

}  // namespace

Result<void> run_file_session(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                              platform::DesktopShell& shell) {
  // When files are off, the session ends right after the FilesTurnedOff reply.
  if (!read_permission(shared).allow_files) return send_file_reply(stream, FileStatus::FilesTurnedOff);
  if (auto r = send_file_reply(stream, FileStatus::FileOk); !r) return r;
  log_line(shared, pick_text(fill("«{}» abrió los archivos del PC", {phone_name}),
                             fill("“{}” opened this PC’s files", {phone_name})));

  for (;;) {
    auto frame = read_frame(stream);
    // A silent or closed connection simply ends file mode.
    if (!frame) return {};
    if (frame->kind == MessageKind::Bye) return {};
    const Permission permission = read_permission(shared);
    if (!permission.allow_files) return send_file_reply(stream, FileStatus::FilesTurnedOff);
    // Roots are rebuilt for each request from the current flags, so they are never stale.
    const RootList roots = allowed_roots(permission.allow_files, permission.files_whole_disk);

    Handler handler = nullptr;
    for (const auto& [kind, h] : kHandlers) {
      if (kind == frame->kind) handler = h;
    }
    Result<void> result;
    if (handler == nullptr) {
      result = send_file_reply(stream, FileStatus::FileFailed);
    } else {
      FileRequest request{stream, shared, phone_name, roots, shell};
      WireReader payload(frame->payload);
      result = handler(request, payload);
    }
    // A failed result, such as a stream write error, ends the session; refusals sent as status
    // replies do not.
    if (!result) return result;
  }
}

Result<void> file_session(ByteStream& stream, SharedState& shared, const std::string& phone_name) {
  return run_file_session(stream, shared, phone_name, platform::system_desktop_shell());
}

}  // namespace lf
