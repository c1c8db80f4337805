#include "net/screenshot.h"

#include "protocol/frame.h"
#include "store/log.h"

namespace lf {

// Until the still capture exists every request is refused as unavailable.
Result<void> handle_screenshot(ByteStream& stream, SharedState& shared, const ScreenshotRequest&,
                               const std::string& phone_name, uint32_t&) {
  log_line(shared, pick_text("«" + phone_name + "» quiso ver la pantalla: no disponible aquí",
                             "“" + phone_name + "” tried to view the screen: not available here"));
  const uint8_t refusal = ScreenRefusal::ScreenUnavailable;
  return write_frame(stream, MessageKind::ScreenRefused, std::span(&refusal, 1));
}

}  // namespace lf
