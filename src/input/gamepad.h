#pragma once
// A phone's virtual Xbox 360 pad: the client of the gamepad bus driver and the per-session
// pad slot.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/gamepad_bus.h"

namespace lf {

inline constexpr uint16_t kPadVendorId = 0x045E;
inline constexpr uint16_t kPadProductId = 0x028E;
// Serials the plug-in tries, in order.
inline constexpr uint32_t kFirstPadSerial = 1;
inline constexpr uint32_t kLastPadSerial = 0xFFFE;
// Bytes of a Gamepad payload the pad uses; more are ignored.
inline constexpr size_t kGamepadPayloadSize = 12;

// The controller state as the driver takes it (XINPUT_GAMEPAD).
struct PadReport {
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t left_x = 0;
  int16_t left_y = 0;
  int16_t right_x = 0;
  int16_t right_y = 0;
  bool operator==(const PadReport&) const = default;
};

// The report of a Gamepad payload (buttons, sticks, then triggers); nullopt when it holds
// fewer than 12 bytes. Values pass unchanged.
std::optional<PadReport> parse_pad_report(std::span<const uint8_t> payload);
// The report's 12 bytes in the driver's layout.
std::array<uint8_t, 12> encode_pad_report(const PadReport& report);

// Input records of the driver's requests, each starting with its own size.
std::array<uint8_t, 8> version_check_record();
std::array<uint8_t, 16> plug_in_record(uint32_t serial, uint16_t vendor_id, uint16_t product_id);
std::array<uint8_t, 8> wait_ready_record(uint32_t serial);
std::array<uint8_t, 8> unplug_record(uint32_t serial);
std::array<uint8_t, 20> report_record(uint32_t serial, const PadReport& report);

struct VirtualPad {
  std::unique_ptr<GamepadBusDevice> device;
  uint32_t serial = 0;  // 0 = not plugged in
  uint16_t vendor_id = kPadVendorId;
  uint16_t product_id = kPadProductId;
};

// Replaces how the bus is opened for every later session (tests); an empty opener brings
// back the system's bus.
void set_gamepad_bus_opener(GamepadBusOpener opener);

// Opens the bus and checks its version; null when there is no bus or the version is refused.
std::unique_ptr<GamepadBusDevice> open_vigem_bus();
// Plugs the pad in under the first serial the driver accepts; false when it is plugged in
// already or every serial is refused.
bool gamepad_plug_in(VirtualPad& pad);
// True once the driver reports the pad ready; a driver that does not know the request
// (invalid parameter) counts as ready.
bool gamepad_wait_ready(VirtualPad& pad);
// Unplugs a plugged pad; a refusal is ignored and leaves the serial as it was.
void gamepad_unplug(VirtualPad& pad);
// Unplugs, then closes the device.
void gamepad_close(VirtualPad& pad);
// Sends the report to a plugged pad; failures are ignored.
void gamepad_send_report(VirtualPad& pad, const PadReport& report);

// A session's pad: not tried until the first Gamepad message, then plugged in or missing
// for the rest of the session. The pad is closed when the slot is released or destroyed.
class PadSlot {
 public:
  enum class State { NotTried, Missing, Plugged };

  PadSlot() = default;
  PadSlot(const PadSlot&) = delete;
  PadSlot& operator=(const PadSlot&) = delete;
  ~PadSlot() { release(); }

  State state() const { return state_; }
  // The first try: opens the bus, plugs a pad in and waits until it is ready. Returns the
  // GamepadReply result (GamepadPluggedIn or GamepadMissing). A tried slot is not tried
  // again: it answers its state.
  uint8_t plug_in();
  // Forwards a report when plugged in; does nothing otherwise.
  void send(const PadReport& report);
  // Closes a plugged pad; the slot stays tried (Missing) so nothing is plugged in again.
  void release();

 private:
  State state_ = State::NotTried;
  VirtualPad pad_;
};

}  // namespace lf
