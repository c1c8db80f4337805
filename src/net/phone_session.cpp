#include "net/phone_session.h"

#include "protocol/frame.h"

namespace lf {

// Placeholder until the protocol session exists: frames are read and ignored.
Result<void> phone_session(ByteStream& stream, SharedState&, InputSlot&, uint64_t) {
  for (;;) {
    auto frame = read_frame(stream);
    if (!frame) return std::unexpected(frame.error());
  }
}

}  // namespace lf
