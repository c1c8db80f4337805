#pragma once
// Test double of the input facilities: fixed metrics, cursor and layout; records every
// SendInput call (up to where a stop was asked for) and can be told to accept fewer records
// than it is given.

#include <deque>
#include <map>
#include <vector>

#include "platform/send_input.h"

namespace lf {

class RecordingInput final : public InputSystem {
 public:
  // A 1920x1080 primary screen that is the whole desktop, the cursor at (100, 100) and the
  // US layout's letters, digits and punctuation.
  RecordingInput();

  uint32_t send_input(std::span<const InputRecord> records, int record_size, WheelCarry* carry,
                      const InputStop& stop = {}) override;
  int32_t system_metric(int index) override;
  std::optional<Point> cursor_pos() override { return cursor; }
  int16_t vk_key_scan(char16_t c) override;
  uint16_t scan_code_of(uint16_t vk) override;
  intptr_t set_thread_dpi_awareness(intptr_t context) override;

  // All records of every call, in order.
  std::vector<InputRecord> all_records() const;

  std::map<int, int32_t> metrics;
  std::optional<Point> cursor;
  std::map<char16_t, int16_t> layout;
  std::map<uint16_t, uint16_t> scan_codes;
  // Results of the next calls, one per call; when empty every record goes in.
  std::deque<uint32_t> results;

  std::vector<std::vector<InputRecord>> calls;
  std::vector<int> record_sizes;
  std::vector<intptr_t> dpi_contexts;
};

}  // namespace lf
