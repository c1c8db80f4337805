#include "input/input_injection.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "input/input_keys.h"
#include "input/input_state.h"
#include "protocol/frame.h"
#include "protocol/wire.h"
#include "stream/streamed_monitor.h"

namespace lf {

namespace {

constexpr uint16_t kVkShift = 0x10;

void send_one(InputSystem& system, const MouseInput& m, WheelCarry* carry = nullptr) {
  const InputRecord record = InputRecord::mouse(m);
  (void)system.send_input(std::span(&record, 1), kInputRecordSize, carry);
}

void scroll(InputState& state, int16_t horizontal, int16_t vertical) {
  InputSystem& system = state.simulator.system();
  // Positive vertical scrolls toward the user, which is a negative wheel turn.
  if (vertical != 0)
    send_one(system, {0, 0, static_cast<uint32_t>(-int32_t{vertical}), MouseFlag::Wheel, 0, 0}, &state.wheel);
  if (horizontal != 0)
    send_one(system, {0, 0, static_cast<uint32_t>(int32_t{horizontal}), MouseFlag::HWheel, 0, 0},
             &state.wheel);
}

void inject_key(InputState& state, uint16_t code, uint8_t action) {
  const auto vk = key_code_to_key(code);
  if (!vk) return;
  const KeyDirection direction = action == 0   ? KeyDirection::Release
                                 : action == 1 ? KeyDirection::Press
                                               : KeyDirection::Click;
  if (!state.simulator.key(*vk, direction)) return;
  if (direction == KeyDirection::Press) {
    if (std::ranges::find(state.held_keys, code) == state.held_keys.end()) state.held_keys.push_back(code);
  } else if (direction == KeyDirection::Release) {
    std::erase(state.held_keys, code);
  }
}

bool is_ascii_punctuation(uint8_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

void inject_text(InputState& state, std::span<const uint8_t> payload, const InputStop& stop) {
  if (payload.empty()) return;
  InputSimulator& sim = state.simulator;
  if (payload.size() == 1 && is_ascii_punctuation(payload[0])) {
    const auto scan = static_cast<uint16_t>(sim.system().vk_key_scan(payload[0]));
    if ((scan >> 8) <= 1) {
      const bool shift = (scan & 0x100) != 0;
      if (shift) (void)sim.key(kVkShift, KeyDirection::Press);
      const bool clicked = sim.key(scan & 0xFF, KeyDirection::Click).has_value();
      if (shift) (void)sim.key(kVkShift, KeyDirection::Release);
      if (clicked) return;
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  (void)sim.text(text, stop);
}

int32_t saturate32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void pointer_absolute(InputState& state, uint16_t x, uint16_t y) {
  InputSystem& system = state.simulator.system();
  (void)system.set_thread_dpi_awareness(kDpiPerMonitorAwareV2);
  MonitorRect target{0, 0, system.system_metric(Metric::CxScreen), system.system_metric(Metric::CyScreen)};
  if (const auto streamed = streamed_monitor()) target = *streamed;
  const int64_t w1 = std::max<int64_t>(int64_t{target.width} - 1, 0);
  const int64_t h1 = std::max<int64_t>(int64_t{target.height} - 1, 0);
  const int64_t px = target.left + x * w1 / 65535;
  const int64_t py = target.top + y * h1 / 65535;
  const int64_t vx = system.system_metric(Metric::XVirtualScreen);
  const int64_t vy = system.system_metric(Metric::YVirtualScreen);
  int64_t vw = system.system_metric(Metric::CxVirtualScreen);
  int64_t vh = system.system_metric(Metric::CyVirtualScreen);
  if (vw < 3) vw = 2;
  if (vh < 3) vh = 2;
  const int32_t nx = saturate32((px - vx) * 65535 / (vw - 1));
  const int32_t ny = saturate32((py - vy) * 65535 / (vh - 1));
  send_one(system, {nx, ny, 0, MouseFlag::Move | MouseFlag::VirtualDesk | MouseFlag::Absolute, 0, 0});
}

}  // namespace

void InputStateDeleter::operator()(InputState* state) const {
  delete state;
}

void inject_mouse_button(InputState& state, uint8_t button, bool down) {
  static constexpr uint32_t kPressed[] = {MouseFlag::LeftDown, MouseFlag::RightDown, MouseFlag::MiddleDown};
  static constexpr uint32_t kReleased[] = {MouseFlag::LeftUp, MouseFlag::RightUp, MouseFlag::MiddleUp};
  if (button > 2) return;
  const InputRecord record =
      InputRecord::mouse({0, 0, 0, down ? kPressed[button] : kReleased[button], 0, kSimulatorMarker});
  if (state.simulator.system().send_input(std::span(&record, 1), kInputRecordSize, nullptr) == 1) {
    state.held_buttons[button] = down;
  }
}

void inject_input(InputSlot& slot, uint8_t kind, std::span<const uint8_t> payload, const InputStop& stop) {
  if (!slot) slot.reset(new InputState(desktop_input()));
  InputState& state = *slot;
  WireReader in(payload);
  switch (kind) {
    case MessageKind::MouseMove: {
      const auto dx = in.i16(), dy = in.i16();
      if (!dx || !dy || (*dx == 0 && *dy == 0)) return;
      (void)state.simulator.move_mouse_relative(*dx, *dy);
      return;
    }
    case MessageKind::MouseButton: {
      const auto button = in.u8(), down = in.u8();
      if (button && down) inject_mouse_button(state, *button, *down != 0);
      return;
    }
    case MessageKind::Scroll: {
      const auto horizontal = in.i16(), vertical = in.i16();
      if (horizontal && vertical) scroll(state, *horizontal, *vertical);
      return;
    }
    case MessageKind::Key: {
      const auto code = in.u16();
      const auto action = in.u8();
      if (code && action) inject_key(state, *code, *action);
      return;
    }
    case MessageKind::Text: inject_text(state, payload, stop); return;
    case MessageKind::PointerAbsolute: {
      const auto x = in.u16(), y = in.u16();
      if (x && y) pointer_absolute(state, *x, *y);
      return;
    }
    default: return;
  }
}

void release_held_input(InputState& state) {
  for (uint8_t button = 0; button < 3; ++button) {
    if (state.held_buttons[button]) inject_mouse_button(state, button, false);
  }
  const std::vector<uint16_t> keys = std::exchange(state.held_keys, {});
  for (uint16_t code : keys) {
    if (const auto vk = key_code_to_key(code)) (void)state.simulator.key(*vk, KeyDirection::Release);
  }
}

}  // namespace lf
