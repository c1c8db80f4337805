#include "stream/stream_session.h"

#include "protocol/frame.h"

namespace lf {

// Until capture exists this behaves as on a machine without a screen: refused when the
// permission is off, otherwise nothing can be captured at all.
Result<void> stream_session(ByteStream& stream, SharedState& shared, const std::string&,
                            const StreamRequest&) {
  bool allowed = false;
  {
    std::lock_guard lock(shared.state_lock);
    allowed = shared.state.config.allow_screen;
  }
  if (!allowed) {
    const uint8_t refusal = ScreenRefusal::ScreenTurnedOff;
    return write_frame(stream, MessageKind::ScreenRefused, std::span(&refusal, 1));
  }
  return fail(ErrorKind::Other, "no screen");
}

}  // namespace lf
