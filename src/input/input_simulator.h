#pragma once
// Keyboard and mouse simulator over SendInput: relative moves without pointer
// acceleration, keys by virtual key, and Unicode text entry.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/send_input.h"

namespace lf {

// dwExtraInfo of every record the simulator sends.
inline constexpr uint64_t kSimulatorMarker = 100;

enum class KeyDirection { Press, Release, Click };

// n = p * 65535 / (size - 1), rounded half away from zero, saturated to 32 bits.
int32_t normalize_coordinate(int64_t p, int32_t size);

class InputSimulator {
 public:
  explicit InputSimulator(InputSystem& system) : system_(system) {}
  // Lets go of every key it still counts as pressed.
  ~InputSimulator();
  InputSimulator(const InputSimulator&) = delete;
  InputSimulator& operator=(const InputSimulator&) = delete;

  // Moves the pointer by (dx, dy) pixels from where it is, as one absolute move.
  Result<void> move_mouse_relative(int32_t dx, int32_t dy);
  // The key's events in one SendInput call.
  Result<void> key(uint16_t vk, KeyDirection direction);
  // The whole text in one SendInput call; nothing is sent when it cannot all be typed. A
  // `stop` that turns true leaves the characters after it untyped.
  Result<void> text(std::string_view utf8, const InputStop& stop = {});

  InputSystem& system() { return system_; }
  const std::vector<uint16_t>& pressed() const { return pressed_; }

 private:
  KeyboardInput key_record(uint16_t vk, bool up);
  Result<void> send(std::span<const InputRecord> records, const InputStop& stop = {});

  InputSystem& system_;
  std::vector<uint16_t> pressed_;
};

}  // namespace lf
