#include "files/file_session.h"

#include "protocol/frame.h"

namespace lf {

// Placeholder until the file service exists: file mode answers that files are turned off.
Result<void> file_session(ByteStream& stream, SharedState&, const std::string&) {
  const uint8_t status = FileStatus::FilesTurnedOff;
  return write_frame(stream, MessageKind::FileReply, std::span(&status, 1));
}

}  // namespace lf
