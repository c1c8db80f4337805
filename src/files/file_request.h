#pragma once
// What every file-service request handler gets, and the one-byte status reply.

#include <string>

#include "files/paths.h"
#include "platform/desktop_shell.h"
#include "protocol/byte_stream.h"
#include "store/shared_state.h"

namespace lf {

struct FileRequest {
  ByteStream& stream;
  SharedState& shared;
  const std::string& phone_name;
  const RootList& roots;
  platform::DesktopShell& shell;
};

Result<void> send_file_reply(ByteStream& stream, uint8_t status);

}  // namespace lf
