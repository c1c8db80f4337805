#pragma once
// Synthetic mouse and keyboard input, shaped like the Windows INPUT records so that the
// core computes exactly what SendInput would receive. Backends carry the records out.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>

namespace lf {

// dwFlags of a mouse record.
namespace MouseFlag {
enum : uint32_t {
  Move = 0x0001,
  LeftDown = 0x0002,
  LeftUp = 0x0004,
  RightDown = 0x0008,
  RightUp = 0x0010,
  MiddleDown = 0x0020,
  MiddleUp = 0x0040,
  Wheel = 0x0800,
  HWheel = 0x1000,
  VirtualDesk = 0x4000,
  Absolute = 0x8000,
};
}

// dwFlags of a keyboard record.
namespace KeyFlag {
enum : uint32_t { ExtendedKey = 0x0001, KeyUp = 0x0002, Unicode = 0x0004, ScanCode = 0x0008 };
}

// One wheel notch in mouseData.
inline constexpr int32_t kWheelDelta = 120;
// cbSize of one INPUT record on 64-bit Windows.
inline constexpr int kInputRecordSize = 40;

struct MouseInput {
  int32_t dx = 0;
  int32_t dy = 0;
  uint32_t mouse_data = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uint64_t extra_info = 0;
  bool operator==(const MouseInput&) const = default;
};

struct KeyboardInput {
  uint16_t vk = 0;
  uint16_t scan = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uint64_t extra_info = 0;
  bool operator==(const KeyboardInput&) const = default;
};

enum class InputType : uint32_t { Mouse = 0, Keyboard = 1 };

struct InputRecord {
  InputType type = InputType::Mouse;
  MouseInput mi;     // when type is Mouse
  KeyboardInput ki;  // when type is Keyboard

  static InputRecord mouse(MouseInput m) { return {InputType::Mouse, m, {}}; }
  static InputRecord keyboard(KeyboardInput k) { return {InputType::Keyboard, {}, k}; }
  bool operator==(const InputRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const InputRecord& record);

// Asked while a batch is carried out; true leaves the rest of it unsent.
using InputStop = std::function<bool()>;

// Where a batch may stop: a key press that is not the second half of a surrogate pair, so
// that no character is left half typed or held.
bool starts_keystroke(const InputRecord& record);

// GetSystemMetrics indices.
namespace Metric {
enum : int {
  CxScreen = 0,
  CyScreen = 1,
  XVirtualScreen = 76,
  YVirtualScreen = 77,
  CxVirtualScreen = 78,
  CyVirtualScreen = 79,
};
}

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2.
inline constexpr intptr_t kDpiPerMonitorAwareV2 = -4;

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// What is left of partial wheel turns (in 1/120 notch) between the records of one caller,
// for a backend whose desktop scrolls by whole notches only. Each connection keeps its own.
struct WheelCarry {
  int32_t vertical = 0;
  int32_t horizontal = 0;
};

// The desktop's input facilities, in desktop coordinates (primary monitor at 0,0).
class InputSystem {
 public:
  virtual ~InputSystem() = default;

  // SendInput: carries the records out in order; returns how many went in. Wheel records
  // add to `carry` where the backend needs it; without one, what is left of a notch is dropped.
  // Typing a long text can take a while, so `stop`, when given, is asked before each keystroke
  // (starts_keystroke).
  virtual uint32_t send_input(std::span<const InputRecord> records, int record_size, WheelCarry* carry,
                              const InputStop& stop = {}) = 0;
  // GetSystemMetrics: 0 when the value cannot be read.
  virtual int32_t system_metric(int index) = 0;
  // GetCursorPos.
  virtual std::optional<Point> cursor_pos() = 0;
  // VkKeyScanW: low byte the virtual key, high byte the shift state (1 Shift, 2 Ctrl, 4 Alt),
  // -1 when no key of the current layout types the character.
  virtual int16_t vk_key_scan(char16_t c) = 0;
  // MapVirtualKeyEx with MAPVK_VK_TO_VSC for the foreground layout; 0 when unknown.
  virtual uint16_t scan_code_of(uint16_t vk) = 0;
  // SetThreadDpiAwarenessContext; returns the previous context.
  virtual intptr_t set_thread_dpi_awareness(intptr_t context) = 0;
};

// The process-wide backend on the display named by DISPLAY (connected on first use).
InputSystem& desktop_input();

}  // namespace lf
