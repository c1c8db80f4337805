#pragma once
// A recording pad bus in place of the machine's for the whole test, and the report the
// gamepad tests send.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "input/gamepad.h"
#include "platform/recording_gamepad_bus.h"
#include "support/phone_messages.h"

namespace lf::test {

inline const Bytes kPadState = {0x01, 0x10, 0x00, 0x80, 0xff, 0x7f, 0x34, 0x12, 0xfe, 0xff, 0x40, 0xc0};
inline const PadReport kPadReport = {0x1001, 0x40, 0xc0, -32768, 32767, 0x1234, -2};

inline Bytes bytes(std::span<const uint8_t> s) {
  return {s.begin(), s.end()};
}

// Every request the pad sends goes to `bus`, for the whole test.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { set_gamepad_bus_opener(bus.opener()); }
  void TearDown() override { set_gamepad_bus_opener({}); }

  std::vector<uint32_t> codes() const {
    std::vector<uint32_t> out;
    for (const auto& r : bus.requests()) out.push_back(r.code);
    return out;
  }
  std::vector<uint32_t> plug_in_serials() const {
    std::vector<uint32_t> out;
    for (const auto& r : bus.requests())
      if (r.code == BusControl::PlugIn) out.push_back(r.input[4] | r.input[5] << 8);
    return out;
  }

  RecordingGamepadBus bus;
};

}  // namespace lf::test
