#include "input/gamepad.h"

#include <algorithm>
#include <mutex>

#include "protocol/frame.h"
#include "protocol/wire.h"

namespace lf {

namespace {

template <size_t N>
std::array<uint8_t, N> fixed(WireWriter& w) {
  std::array<uint8_t, N> out{};
  std::copy_n(w.buffer().begin(), N, out.begin());
  return out;
}

std::array<uint8_t, 8> serial_record(uint32_t serial) {
  WireWriter w(8);
  w.u32(8).u32(serial);
  return fixed<8>(w);
}

// The request pattern all requests share: send, then wait for the driver to complete it.
bool request(GamepadBusDevice& device, uint32_t code, std::span<const uint8_t> input,
             uint32_t* error = nullptr) {
  const BusReply reply = device.device_io_control(code, input, 0);
  if (!reply && error) *error = reply.error();
  return reply.has_value();
}

std::mutex opener_lock;
GamepadBusOpener& opener() {
  static GamepadBusOpener instance;
  return instance;
}

}  // namespace

std::optional<PadReport> parse_pad_report(std::span<const uint8_t> payload) {
  WireReader r(payload);
  const auto buttons = r.u16();
  const auto lx = r.i16(), ly = r.i16(), rx = r.i16(), ry = r.i16();
  const auto lt = r.u8(), rt = r.u8();
  if (!rt) return std::nullopt;
  return PadReport{*buttons, *lt, *rt, *lx, *ly, *rx, *ry};
}

std::array<uint8_t, 12> encode_pad_report(const PadReport& report) {
  WireWriter w(12);
  w.u16(report.buttons)
      .u8(report.left_trigger)
      .u8(report.right_trigger)
      .i16(report.left_x)
      .i16(report.left_y)
      .i16(report.right_x)
      .i16(report.right_y);
  return fixed<12>(w);
}

std::array<uint8_t, 8> version_check_record() {
  WireWriter w(8);
  w.u32(8).u32(1);
  return fixed<8>(w);
}

std::array<uint8_t, 16> plug_in_record(uint32_t serial, uint16_t vendor_id, uint16_t product_id) {
  WireWriter w(16);
  w.u32(16).u32(serial).u32(0).u16(vendor_id).u16(product_id);
  return fixed<16>(w);
}

std::array<uint8_t, 8> wait_ready_record(uint32_t serial) {
  return serial_record(serial);
}
std::array<uint8_t, 8> unplug_record(uint32_t serial) {
  return serial_record(serial);
}

std::array<uint8_t, 20> report_record(uint32_t serial, const PadReport& report) {
  WireWriter w(20);
  w.u32(20).u32(serial).bytes(encode_pad_report(report));
  return fixed<20>(w);
}

void set_gamepad_bus_opener(GamepadBusOpener replacement) {
  std::lock_guard lock(opener_lock);
  opener() = std::move(replacement);
}

std::unique_ptr<GamepadBusDevice> open_vigem_bus() {
  GamepadBusOpener open;
  {
    std::lock_guard lock(opener_lock);
    open = opener();
  }
  auto device = open ? open() : open_system_gamepad_bus();
  if (!device) return nullptr;
  if (!request(*device, BusControl::CheckVersion, version_check_record())) return nullptr;
  return device;
}

bool gamepad_plug_in(VirtualPad& pad) {
  if (pad.serial != 0 || !pad.device) return false;
  for (uint32_t serial = kFirstPadSerial; serial <= kLastPadSerial; ++serial) {
    if (request(*pad.device, BusControl::PlugIn, plug_in_record(serial, pad.vendor_id, pad.product_id))) {
      pad.serial = serial;
      return true;
    }
  }
  return false;
}

bool gamepad_wait_ready(VirtualPad& pad) {
  if (pad.serial == 0 || !pad.device) return false;
  uint32_t error = 0;
  return request(*pad.device, BusControl::WaitReady, wait_ready_record(pad.serial), &error) ||
         error == WinError::InvalidParameter;
}

void gamepad_unplug(VirtualPad& pad) {
  if (pad.serial == 0 || !pad.device) return;
  if (request(*pad.device, BusControl::Unplug, unplug_record(pad.serial))) pad.serial = 0;
}

void gamepad_close(VirtualPad& pad) {
  gamepad_unplug(pad);
  pad.device.reset();
}

void gamepad_send_report(VirtualPad& pad, const PadReport& report) {
  if (pad.serial == 0 || !pad.device) return;
  request(*pad.device, BusControl::Report, report_record(pad.serial, report));
}

uint8_t PadSlot::plug_in() {
  // One try per session: a tried slot answers as it did.
  if (state_ != State::NotTried)
    return state_ == State::Plugged ? GamepadResult::GamepadPluggedIn : GamepadResult::GamepadMissing;
  state_ = State::Missing;
  VirtualPad pad;
  pad.device = open_vigem_bus();
  if (!pad.device) return GamepadResult::GamepadMissing;
  if (gamepad_plug_in(pad) && gamepad_wait_ready(pad)) {
    pad_ = std::move(pad);
    state_ = State::Plugged;
    return GamepadResult::GamepadPluggedIn;
  }
  gamepad_close(pad);
  return GamepadResult::GamepadMissing;
}

void PadSlot::send(const PadReport& report) {
  if (state_ == State::Plugged) gamepad_send_report(pad_, report);
}

void PadSlot::release() {
  if (state_ != State::Plugged) return;
  gamepad_close(pad_);
  state_ = State::Missing;
}

}  // namespace lf
