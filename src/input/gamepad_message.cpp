#include "input/gamepad_message.h"

#include "protocol/frame.h"
#include "store/log.h"

namespace lf {

std::string gamepad_log_text(uint8_t result, const std::string& phone_name) {
  if (result == GamepadResult::GamepadPluggedIn)
    return pick_text("«" + phone_name + "» conectó un mando de Xbox",
                     "“" + phone_name + "” plugged in an Xbox controller");
  return pick_text("«" + phone_name + "» pidió un mando: falta ViGEmBus en este PC",
                   "“" + phone_name + "” asked for a controller: ViGEmBus is missing on this PC");
}

Result<void> handle_gamepad(ByteStream& stream, SharedState& shared, const std::string& phone_name,
                            PadSlot& pad, std::span<const uint8_t> payload) {
  const auto report = parse_pad_report(payload);
  if (!report) return {};  // the session lets no short payload through
  if (pad.state() != PadSlot::State::NotTried) {
    pad.send(*report);
    return {};
  }
  const uint8_t result = pad.plug_in();
  log_line(shared, gamepad_log_text(result, phone_name));
  if (auto written = write_frame(stream, MessageKind::GamepadReply, std::span(&result, 1)); !written) {
    pad.release();
    return written;
  }
  pad.send(*report);
  return {};
}

}  // namespace lf
