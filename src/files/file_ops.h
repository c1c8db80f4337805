#pragma once
// The requests that change or open one file or folder: open on the PC, trash, rename, new folder.

#include "files/file_request.h"

namespace lf {

Result<void> handle_open_on_pc(FileRequest& request, WireReader& payload);
Result<void> handle_delete(FileRequest& request, WireReader& payload);
Result<void> handle_rename(FileRequest& request, WireReader& payload);
Result<void> handle_create_folder(FileRequest& request, WireReader& payload);

}  // namespace lf
