/*
 * Checks the virtual gamepad layer against RecordingGamepadBus: the bytes of each bus request
 * record, how a phone's pad payload parses into a PadReport, opening the bus with its version
 * check, serial choice on plug-in, which wait-ready answers count as ready, and the PadSlot
 * lifecycle. BusTest routes every bus open to its recorder, and the tests set its injected errors
 * and read its request log and handle counts. A stream whose writes fail drives handle_gamepad, to
 * check that a slot is closed when its reply cannot be sent.
 */
#include "input/gamepad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "input/gamepad_message.h"
#include "platform/recording_gamepad_bus.h"
#include "protocol/frame.h"
#include "store/secrets.h"
#include "support/phone_messages.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

using namespace lf::test;
using namespace std::chrono_literals;

// The comma expression runs setenv inside a constant's initializer, so the variable is set during
// static initialization, before any test body runs.
const bool kEnglish = (setenv("LANTERNFIG_LANG", "en", 1), true);

// Twelve bytes, exactly what parse_pad_report needs: eleven give nullopt and a thirteenth is
// ignored.
const Bytes kState = {0x01, 0x10, 0x00, 0x80, 0xff, 0x7f, 0x34, 0x12, 0xfe, 0xff, 0x40, 0xc0};
// What kState must parse to; report_record puts the same twelve bytes as kState after its
// eight-byte header.
const PadReport kReport = {0x1001, 0x40, 0xc0, -32768, 32767, 0x1234, -2};

Bytes bytes(std::span<const uint8_t> s) {
  return {s.begin(), s.end()};
}

// Every request the pad sends goes to `bus`, for the whole test.
class BusTest : public ::testing::Test {
 protected:
  // TearDown puts back an empty opener because bus is destroyed with the fixture after each test.
  void SetUp() override { set_gamepad_bus_opener(bus.opener()); }
  void TearDown() override { set_gamepad_bus_opener({}); }

  std::vector<uint32_t> codes() const {
    std::vector<uint32_t> out;
    for (const auto& r : bus.requests()) out.push_back(r.code);
    return out;
  }
  // The serial is read little-endian from input bytes 4 and 5, where plug_in_record(0x0102, ...)
  // puts 2 then 1.
  std::vector<uint32_t> plug_in_serials() const {
    std::vector<uint32_t> out;
    for (const auto& r : bus.requests())
      if (r.code == BusControl::PlugIn) out.push_back(r.input[4] | r.input[5] << 8);
    return out;
  }

  RecordingGamepadBus bus;
};

TEST(PadRecords, BytesOfEveryRequestAndReport) {
  // Each record opens with its total length as a little-endian 32-bit value: 8 here and for
  // wait-ready and unplug, 16 for plug-in, 20 for a report.
  EXPECT_EQ(bytes(version_check_record()), (Bytes{8, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(bytes(plug_in_record(0x0102, 0x045E, 0x028E)),
            (Bytes{16, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0x5E, 0x04, 0x8E, 0x02}));
  EXPECT_EQ(bytes(wait_ready_record(7)), (Bytes{8, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(bytes(unplug_record(0xFFFE)), (Bytes{8, 0, 0, 0, 0xFE, 0xFF, 0, 0}));
  EXPECT_EQ(bytes(report_record(3, kReport)),
            (Bytes{20,   0,    0,    0,    3,    0,    0,    0,    0x01, 0x10,
                   0x40, 0xc0, 0x00, 0x80, 0xff, 0x7f, 0x34, 0x12, 0xfe, 0xff}));
}

TEST(PadRecords, ReportFromGamepadPayload) {
  // Buttons, then the sticks, then the triggers; nothing scaled or inverted.
  EXPECT_EQ(parse_pad_report(kState), kReport);
  Bytes longer = kState;
  longer.push_back(0x55);
  EXPECT_EQ(parse_pad_report(longer), kReport);
  EXPECT_EQ(parse_pad_report(std::span(kState).first(11)), std::nullopt);
}

TEST_F(BusTest, OpenChecksTheVersion) {
  auto device = open_vigem_bus();
  ASSERT_TRUE(device);
  EXPECT_EQ(bus.requests(),
            (std::vector<BusRequest>{{1, BusControl::CheckVersion, {8, 0, 0, 0, 1, 0, 0, 0}, 0}}));

  // A refused version check fails the open and closes the handle it opened, so only the first
  // device's handle stays open.
  bus.version_error = WinError::NotSupported;
  EXPECT_FALSE(open_vigem_bus());
  EXPECT_EQ(bus.open_handles(), 1);  // the refused handle was closed

  bus.present = false;
  EXPECT_FALSE(open_vigem_bus());
  EXPECT_EQ(bus.opened(), 2);
}

TEST_F(BusTest, PlugInTakesTheFirstFreeSerial) {
  // Serials are tried upward from 1 and a refused one moves on to the next, so 3 is taken after 1
  // and 2 fail and 4 is never asked.
  bus.refused_serials = {1, 2, 4};
  VirtualPad pad{open_vigem_bus()};
  ASSERT_TRUE(gamepad_plug_in(pad));
  EXPECT_EQ(pad.serial, 3u);
  EXPECT_EQ(plug_in_serials(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(bus.requests().back().input, bytes(plug_in_record(3, 0x045E, 0x028E)));
  // Plugged in already: no request at all.
  EXPECT_FALSE(gamepad_plug_in(pad));
  EXPECT_EQ(plug_in_serials().size(), 3u);
}

TEST_F(BusTest, PlugInFailsWhenEverySerialIsRefused) {
  // With every serial from 1 to 0xFFFE refused, each is tried once, in order, then plug-in fails
  // and the serial stays 0.
  for (uint32_t s = 1; s <= 0xFFFE; ++s) bus.refused_serials.insert(s);
  VirtualPad pad{open_vigem_bus()};
  EXPECT_FALSE(gamepad_plug_in(pad));
  EXPECT_EQ(pad.serial, 0u);
  const auto serials = plug_in_serials();
  ASSERT_EQ(serials.size(), 0xFFFEu);
  EXPECT_EQ(serials.back(), 0xFFFEu);
}

TEST_F(BusTest, WaitReadyCountsInvalidParameterAsReady) {
  struct Case {
    std::optional<uint32_t> error;
    bool ready;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{WinError::InvalidParameter, true},
                        Case{WinError::GenFailure, false}, Case{WinError::DeviceNotConnected, false}}) {
    bus.wait_error = c.error;
    // Built with serial 9 and no PlugIn request, the pad still sends its wait, carrying the newest
    // open's number and 9 in the record.
    VirtualPad pad{open_vigem_bus(), 9};
    EXPECT_EQ(gamepad_wait_ready(pad), c.ready) << (c.error ? *c.error : 0);
    EXPECT_EQ(bus.requests().back(),
              (BusRequest{bus.opened(), BusControl::WaitReady, bytes(wait_ready_record(9)), 0}));
  }
  const size_t before = bus.requests().size();
  VirtualPad unplugged{open_vigem_bus()};
  EXPECT_FALSE(gamepad_wait_ready(unplugged));
  EXPECT_EQ(bus.requests().size(), before + 1);  // only the version check
}

TEST_F(BusTest, UnplugAndReportOnlyForAPluggedPad) {
  VirtualPad pad{open_vigem_bus()};
  gamepad_send_report(pad, kReport);
  gamepad_unplug(pad);
  EXPECT_EQ(codes(), (std::vector<uint32_t>{BusControl::CheckVersion}));

  ASSERT_TRUE(gamepad_plug_in(pad));
  bus.report_error = WinError::GenFailure;
  gamepad_send_report(pad, kReport);
  EXPECT_EQ(bus.requests().back().input, bytes(report_record(1, kReport)));
  // A refused unplug leaves the serial; the next one clears it.
  bus.unplug_error = WinError::GenFailure;
  gamepad_unplug(pad);
  EXPECT_EQ(pad.serial, 1u);
  bus.unplug_error.reset();
  // Closing unplugs serial 1 on handle 1, clears the serial and closes the handle.
  gamepad_close(pad);
  EXPECT_EQ(pad.serial, 0u);
  EXPECT_EQ(bus.requests().back(), (BusRequest{1, BusControl::Unplug, bytes(unplug_record(1)), 0}));
  EXPECT_EQ(bus.open_handles(), 0);
}

TEST_F(BusTest, SlotThatCannotWaitUnplugsAndIsMissing) {
  // When wait-ready fails, plug_in unplugs again and closes its handle, leaving the slot Missing.
  bus.wait_error = WinError::GenFailure;
  PadSlot slot;
  EXPECT_EQ(slot.plug_in(), GamepadResult::GamepadMissing);
  EXPECT_EQ(slot.state(), PadSlot::State::Missing);
  EXPECT_EQ(codes(), (std::vector<uint32_t>{BusControl::CheckVersion, BusControl::PlugIn,
                                            BusControl::WaitReady, BusControl::Unplug}));
  EXPECT_TRUE(bus.plugged().empty());
  EXPECT_EQ(bus.open_handles(), 0);
  slot.send(kReport);
  EXPECT_EQ(codes().size(), 4u);
}

TEST_F(BusTest, SlotClosesItsPadWhenDestroyed) {
  {
    PadSlot slot;
    EXPECT_EQ(slot.plug_in(), GamepadResult::GamepadPluggedIn);
    EXPECT_EQ(bus.plugged(), (std::set<uint32_t>{1}));
  }
  EXPECT_TRUE(bus.plugged().empty());
  EXPECT_EQ(bus.open_handles(), 0);
}

// A writer that fails as a closed connection does.
class BrokenStream final : public ByteStream {
 public:
  Result<size_t> read_some(std::span<uint8_t>) override { return 0; }
  Result<size_t> write_some(std::span<const uint8_t>) override { return fail_errno(EPIPE); }
  Result<void> flush() override { return {}; }
};

TEST_F(BusTest, ReplyThatCannotBeWrittenClosesThePad) {
  SharedState shared;
  BrokenStream stream;
  PadSlot slot;
  // The failed reply write makes handle_gamepad return false, and the slot's pad ends unplugged
  // with its handle closed.
  EXPECT_FALSE(handle_gamepad(stream, shared, "Pixel", slot, kState));
  EXPECT_TRUE(bus.plugged().empty());
  EXPECT_EQ(bus.open_handles(), 0);
  EXPECT_EQ(codes().back(), BusControl::Unplug);  // and no report
}

}  // namespace
}  // namespace lf

