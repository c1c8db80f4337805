#include "input/input_simulator.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"

namespace lf {

namespace {

constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVkReturn = 0x0D;

bool is_extended_key(uint16_t vk) {
  return (vk >= 0x21 && vk <= 0x28) || (vk >= 0x2C && vk <= 0x2E) || vk == 0x6F || vk == 0x90 || vk == 0xA3 ||
         vk == 0xA5;
}

void push_unicode(std::vector<InputRecord>& out, uint16_t unit) {
  out.push_back(InputRecord::keyboard({0, unit, KeyFlag::Unicode, 0, kSimulatorMarker}));
  out.push_back(InputRecord::keyboard({0, unit, KeyFlag::Unicode | KeyFlag::KeyUp, 0, kSimulatorMarker}));
}

}  // namespace

int32_t normalize_coordinate(int64_t p, int32_t size) {
  const int64_t den = static_cast<int64_t>(size) - 1;
  const int64_t num = p * 65535;
  const int64_t magnitude = ((num < 0 ? -num : num) * 2 + den) / (den * 2);
  const int64_t n = num < 0 ? -magnitude : magnitude;
  return static_cast<int32_t>(
      std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

InputSimulator::~InputSimulator() {
  if (pressed_.empty()) return;
  std::vector<InputRecord> records;
  for (uint16_t vk : pressed_) records.push_back(InputRecord::keyboard(key_record(vk, true)));
  pressed_.clear();
  (void)send(records);
}

Result<void> InputSimulator::send(std::span<const InputRecord> records, const InputStop& stop) {
  const uint32_t sent = system_.send_input(records, kInputRecordSize, nullptr, stop);
  if (sent != records.size()) {
    if (stop && stop()) return fail(ErrorKind::Interrupted, "stopped before all input events were sent");
    return fail(ErrorKind::Other, "not all input events were sent. they may have been blocked by UIPI");
  }
  return {};
}

Result<void> InputSimulator::move_mouse_relative(int32_t dx, int32_t dy) {
  const auto cursor = system_.cursor_pos();
  if (!cursor) return fail(ErrorKind::Other, "cursor position");
  const int32_t width = system_.system_metric(Metric::CxScreen);
  const int32_t height = system_.system_metric(Metric::CyScreen);
  // A screen of one pixel has no span to normalise over.
  if (width < 2 || height < 2) return fail(ErrorKind::Other, "screen size");
  const int32_t nx = normalize_coordinate(int64_t{cursor->x} + dx, width);
  const int32_t ny = normalize_coordinate(int64_t{cursor->y} + dy, height);
  const InputRecord move =
      InputRecord::mouse({nx, ny, 0, MouseFlag::Move | MouseFlag::Absolute, 0, kSimulatorMarker});
  return send(std::span(&move, 1));
}

KeyboardInput InputSimulator::key_record(uint16_t vk, bool up) {
  uint32_t flags = is_extended_key(vk) ? uint32_t{KeyFlag::ExtendedKey} : 0u;
  if (up) flags |= KeyFlag::KeyUp;
  return {vk, system_.scan_code_of(vk), flags, 0, kSimulatorMarker};
}

Result<void> InputSimulator::key(uint16_t vk, KeyDirection direction) {
  std::vector<InputRecord> records;
  if (direction != KeyDirection::Release) records.push_back(InputRecord::keyboard(key_record(vk, false)));
  if (direction != KeyDirection::Press) records.push_back(InputRecord::keyboard(key_record(vk, true)));
  auto sent = send(records);
  if (!sent) return sent;
  if (direction == KeyDirection::Press && std::ranges::find(pressed_, vk) == pressed_.end()) {
    pressed_.push_back(vk);
  } else if (direction == KeyDirection::Release) {
    std::erase(pressed_, vk);
  }
  return {};
}

Result<void> InputSimulator::text(std::string_view utf8, const InputStop& stop) {
  std::vector<InputRecord> records;
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = next_code_point(utf8, i);
    if (cp == 0) return fail(ErrorKind::InvalidInput, "the text contained a null byte");
    if (cp == kInvalidCodePoint) return fail(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
    if (cp == '\t' || cp == '\n') {
      const uint16_t vk = cp == '\t' ? kVkTab : kVkReturn;
      records.push_back(InputRecord::keyboard(key_record(vk, false)));
      records.push_back(InputRecord::keyboard(key_record(vk, true)));
    }
    if (cp >= 0x10000) {
      const uint32_t v = cp - 0x10000;
      push_unicode(records, static_cast<uint16_t>(0xD800 + (v >> 10)));
      push_unicode(records, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      push_unicode(records, static_cast<uint16_t>(cp));
    }
  }
  if (records.empty()) return {};
  return send(records, stop);
}

}  // namespace lf
