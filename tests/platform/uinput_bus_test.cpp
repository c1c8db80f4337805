/*
 * Tests the uinput gamepad bus backend. RecordingUinput replaces the system calls, so the tests
 * can check call by call how a plug-in builds a uinput device and how reports become evdev events
 * written to it. They also check how unplugging and closing a handle destroy it. Shared pointers
 * let the test read and steer the seam after the driver takes ownership of it. RealUinputTest then
 * drives the kernel's uinput, reads the pad back through its evdev node, and skips where no
 * writable uinput node exists.
 */
#include "platform/uinput_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "input/gamepad.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Records every system call; file descriptors start at 10.
class RecordingUinput final : public UinputCalls {
 public:
  // A recorded call: what names its kind, fd the descriptor used, request the ioctl number, value
  // the ioctl value or open flags, and data the path, struct bytes or written bytes.
  struct Call {
    std::string what;  // open, value, struct, write, close
    int fd = -1;
    unsigned long request = 0;
    unsigned long value = 0;
    Bytes data;
  };

  // Records the path as bytes and the flags in value; a nonzero *open_error is returned instead of
  // a descriptor.
  int open(const char* path, int flags) override {
    calls->push_back(
        {"open", -1, 0, static_cast<unsigned long>(flags), Bytes(path, path + std::strlen(path))});
    if (*open_error) return *open_error;
    // Taking the lowest number not in open_fds makes a freed number come back on the next open,
    // which the tests rely on when they expect fd 10 and 11.
    int fd = 10;  // the lowest free one, as the kernel hands them out
    while (open_fds.contains(fd)) ++fd;
    open_fds.insert(fd);
    return fd;
  }
  // Fails with -EINVAL only for the request equal to *failing_request; the default ~0ul matches no
  // request the tests expect.
  int ioctl_value(int fd, unsigned long request, unsigned long value) override {
    calls->push_back({"value", fd, request, value, {}});
    return request == *failing_request ? -EINVAL : 0;
  }
  int ioctl_struct(int fd, unsigned long request, const void* arg) override {
    const auto* p = static_cast<const uint8_t*>(arg);
    // _IOC_SIZE reads the argument size encoded in the request number, so the copy holds exactly
    // the struct the request carries.
    calls->push_back({"struct", fd, request, 0, Bytes(p, p + _IOC_SIZE(request))});
    return request == *failing_request ? -EINVAL : 0;
  }
  long write(int fd, const void* data, size_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    calls->push_back({"write", fd, 0, 0, Bytes(p, p + size)});
    // A nonzero *write_error is returned as a failed write; otherwise every byte counts as
    // written.
    return *write_error ? *write_error : static_cast<long>(size);
  }
  int close(int fd) override {
    calls->push_back({"close", fd, 0, 0, {}});
    open_fds.erase(fd);
    return 0;
  }

  // Shared with the test, which keeps reading them after the driver took the seam.
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  std::shared_ptr<int> open_error = std::make_shared<int>(0);
  std::shared_ptr<long> write_error = std::make_shared<long>(0);
  std::shared_ptr<unsigned long> failing_request = std::make_shared<unsigned long>(~0ul);
  std::set<int> open_fds;
};

// Reads a recorded struct back from its bytes; a size mismatch is reported, and only the
// overlapping bytes are copied, so a short record cannot overrun.
template <typename T>
T as(const Bytes& b) {
  T out{};
  EXPECT_EQ(b.size(), sizeof(T));
  std::memcpy(&out, b.data(), std::min(b.size(), sizeof(T)));
  return out;
}

// The input_event fields the tests compare, leaving out the timestamp.
struct Event {
  uint16_t type, code;
  int32_t value;
  bool operator==(const Event&) const = default;
};
// Lets gtest print Events in failure messages.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.type << ", " << e.code << ", " << e.value << "}";
}

// Splits one written buffer into consecutive input_event records; a length that is not a multiple
// of the record size is reported, and the trailing partial record is dropped.
std::vector<Event> events_of(const Bytes& written) {
  std::vector<Event> out;
  EXPECT_EQ(written.size() % sizeof(input_event), 0u);
  for (size_t at = 0; at + sizeof(input_event) <= written.size(); at += sizeof(input_event)) {
    input_event e;
    std::memcpy(&e, written.data() + at, sizeof e);
    out.push_back({e.type, e.code, e.value});
  }
  return out;
}

Bytes span_bytes(std::span<const uint8_t> s) {
  return {s.begin(), s.end()};
}

class UinputBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared pointers are taken before std::move(seam) leaves the member null, so the test
    // keeps reading calls and setting errors through them.
    calls = seam->calls;
    open_error = seam->open_error;
    write_error = seam->write_error;
    failing_request = seam->failing_request;
    driver = make_uinput_driver(std::move(seam), "/dev/test-uinput");
  }

  // Opens a bus handle and clears the probe calls it made, so each test's records begin with its
  // own requests.
  std::unique_ptr<GamepadBusDevice> open() {
    auto bus = open_uinput_bus(driver);
    calls->clear();
    return bus;
  }
  static BusReply plug(GamepadBusDevice& bus, uint32_t serial) {
    return bus.device_io_control(BusControl::PlugIn, plug_in_record(serial, kPadVendorId, kPadProductId), 0);
  }
  static BusReply report(GamepadBusDevice& bus, uint32_t serial, const PadReport& r) {
    return bus.device_io_control(BusControl::Report, report_record(serial, r), 0);
  }
  std::vector<RecordingUinput::Call> take() { return std::exchange(*calls, {}); }

  std::unique_ptr<RecordingUinput> seam = std::make_unique<RecordingUinput>();
  std::shared_ptr<std::vector<RecordingUinput::Call>> calls;
  std::shared_ptr<int> open_error;
  std::shared_ptr<long> write_error;
  std::shared_ptr<unsigned long> failing_request;
  std::shared_ptr<UinputDriver> driver;
};

TEST_F(UinputBusTest, NoBusWhenTheDeviceCannotBeOpened) {
  // Each open error is handed back by the seam, and open_uinput_bus then gives no bus.
  for (int error : {-ENOENT, -EACCES}) {
    *open_error = error;
    EXPECT_FALSE(open_uinput_bus(driver)) << error;
  }
  *open_error = 0;
  calls->clear();
  auto bus = open_uinput_bus(driver);
  ASSERT_TRUE(bus);
  // A probe: opened for writing and closed again.
  const auto seen = take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].what, "open");
  EXPECT_EQ(std::string(seen[0].data.begin(), seen[0].data.end()), "/dev/test-uinput");
  // The probe's flags are checked in value, where the seam records them.
  EXPECT_EQ(seen[0].value, static_cast<unsigned long>(O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_EQ(seen[1].what, "close");
}

TEST_F(UinputBusTest, PlugInCreatesAnXbox360Pad) {
  auto bus = open();
  ASSERT_TRUE(plug(*bus, 1));
  const auto seen = take();
  // The open comes first, then ioctls on fd 10, the number the seam hands out after the probe's
  // close freed it.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].what, "open");
  const int fd = 10;

  std::set<unsigned long> ev_bits, keys, abs_bits;
  std::map<uint16_t, input_absinfo> ranges;
  std::optional<uinput_setup> setup;
  std::vector<unsigned long> order;
  // Walks the ioctls after the open, collecting event types, keys, axis bits and axis ranges; an
  // axis set up before its UI_SET_ABSBIT call is flagged.
  for (size_t i = 1; i < seen.size(); ++i) {
    const auto& c = seen[i];
    EXPECT_EQ(c.fd, fd);
    order.push_back(c.request);
    if (c.request == UI_SET_EVBIT) ev_bits.insert(c.value);
    if (c.request == UI_SET_KEYBIT) keys.insert(c.value);
    if (c.request == UI_SET_ABSBIT) abs_bits.insert(c.value);
    if (c.request == UI_ABS_SETUP) {
      const auto s = as<uinput_abs_setup>(c.data);
      EXPECT_TRUE(abs_bits.contains(s.code)) << "axis set up before its bit: " << s.code;
      ranges[s.code] = s.absinfo;
    }
    if (c.request == UI_DEV_SETUP) setup = as<uinput_setup>(c.data);
  }
  // Setup and create come last, in that order.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], UI_DEV_SETUP);
  EXPECT_EQ(order.back(), UI_DEV_CREATE);

  EXPECT_EQ(ev_bits, (std::set<unsigned long>{EV_KEY, EV_ABS}));
  EXPECT_EQ(keys, (std::set<unsigned long>{BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START,
                                           BTN_MODE, BTN_THUMBL, BTN_THUMBR}));
  struct Range {
    uint16_t code;
    int32_t value, min, max, fuzz, flat;
  };
  // The sticks span the signed 16-bit range with fuzz 16 and flat 128, the triggers 0 to 255, and
  // the hat -1 to 1. The Y sticks rest at -1, which is ~0, matching the inversion the report test
  // shows.
  const Range expected[] = {
      {ABS_X, 0, -32768, 32767, 16, 128},
      {ABS_Y, -1, -32768, 32767, 16, 128},
      {ABS_RX, 0, -32768, 32767, 16, 128},
      {ABS_RY, -1, -32768, 32767, 16, 128},
      {ABS_Z, 0, 0, 255, 0, 0},
      {ABS_RZ, 0, 0, 255, 0, 0},
      {ABS_HAT0X, 0, -1, 1, 0, 0},
      {ABS_HAT0Y, 0, -1, 1, 0, 0},
  };
  EXPECT_EQ(ranges.size(), std::size(expected));
  for (const Range& r : expected) {
    ASSERT_TRUE(ranges.contains(r.code)) << r.code;
    const input_absinfo& a = ranges[r.code];
    EXPECT_EQ((std::array{a.value, a.minimum, a.maximum, a.fuzz, a.flat}),
              (std::array{r.value, r.min, r.max, r.fuzz, r.flat}))
        << "axis " << r.code;
  }
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->id.bustype, BUS_USB);
  EXPECT_EQ(setup->id.vendor, 0x045E);
  EXPECT_EQ(setup->id.product, 0x028E);
  EXPECT_EQ(setup->id.version, 0x0110);
  EXPECT_STREQ(setup->name, "Microsoft X-Box 360 pad");
  EXPECT_EQ(setup->ff_effects_max, 0u);
}

TEST_F(UinputBusTest, ReportWritesTheChangedEventsThenSyn) {
  auto bus = open();
  ASSERT_TRUE(plug(*bus, 1));
  take();

  // A, up-right on the d-pad, sticks and triggers.
  PadReport r{0x1000 | 0x0001 | 0x0008, 255, 0, 100, 100, -32768, 32767};
  // Traced field order: buttons, left trigger 255 to ABS_Z, right trigger 0, left stick 100/100 to
  // ABS_X 100 and ABS_Y ~100 = -101, and right stick -32768/32767 to ABS_RX -32768 and ABS_RY
  // ~32767 = -32768. ABS_RZ stays at its rest 0, so it is not sent.
  ASSERT_TRUE(report(*bus, 1, r));
  auto seen = take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].what, "write");
  EXPECT_EQ(seen[0].fd, 10);
  // The Y axes come inverted bitwise, as the kernel's own pad driver reports them; RY
  // is 32767 -> -32768 here, so the rest value -1 changes.
  EXPECT_EQ(events_of(seen[0].data), (std::vector<Event>{{EV_KEY, BTN_A, 1},
                                                         {EV_ABS, ABS_X, 100},
                                                         {EV_ABS, ABS_Y, -101},
                                                         {EV_ABS, ABS_Z, 255},
                                                         {EV_ABS, ABS_RX, -32768},
                                                         {EV_ABS, ABS_RY, -32768},
                                                         {EV_ABS, ABS_HAT0X, 1},
                                                         {EV_ABS, ABS_HAT0Y, -1},
                                                         {EV_SYN, SYN_REPORT, 0}}));

  // Only what changed: A let go, B and the guide button pressed, d-pad down-left.
  r.buttons = 0x2000 | 0x0400 | 0x0002 | 0x0004;
  // left_y -32768 inverts to 32767; every other field keeps its value and so sends nothing.
  r.left_y = -32768;
  ASSERT_TRUE(report(*bus, 1, r));
  EXPECT_EQ(events_of(take().at(0).data), (std::vector<Event>{{EV_KEY, BTN_A, 0},
                                                              {EV_KEY, BTN_B, 1},
                                                              {EV_KEY, BTN_MODE, 1},
                                                              {EV_ABS, ABS_Y, 32767},
                                                              {EV_ABS, ABS_HAT0X, -1},
                                                              {EV_ABS, ABS_HAT0Y, 1},
                                                              {EV_SYN, SYN_REPORT, 0}}));
  // Nothing changed: nothing written.
  ASSERT_TRUE(report(*bus, 1, r));
  EXPECT_TRUE(take().empty());

  // A failed write is a failed request, and the next report sends the change again.
  *write_error = -EIO;
  r.right_trigger = 9;
  // The failed write gives GenFailure, and after write_error is cleared the same report sends
  // ABS_RZ 9 again, so the failed change was not taken as sent.
  EXPECT_EQ(report(*bus, 1, r), std::unexpected(WinError::GenFailure));
  *write_error = 0;
  take();
  ASSERT_TRUE(report(*bus, 1, r));
  EXPECT_EQ(events_of(take().at(0).data), (std::vector<Event>{{EV_ABS, ABS_RZ, 9}, {EV_SYN, SYN_REPORT, 0}}));
}

TEST_F(UinputBusTest, EveryButtonBitHasItsKey) {
  // Each button bit of the report with the key it must press; the other bits used in the report
  // test go to the hat axes instead.
  const std::pair<uint16_t, uint16_t> table[] = {
      {0x1000, BTN_A},    {0x2000, BTN_B},      {0x4000, BTN_X},      {0x8000, BTN_Y},
      {0x0100, BTN_TL},   {0x0200, BTN_TR},     {0x0020, BTN_SELECT}, {0x0010, BTN_START},
      {0x0400, BTN_MODE}, {0x0040, BTN_THUMBL}, {0x0080, BTN_THUMBR},
  };
  auto bus = open();
  ASSERT_TRUE(plug(*bus, 1));
  for (const auto& [bit, key] : table) {
    take();
    // Press, then release, so the next bit starts from a clear state; the first of the two writes
    // must hold only that key's press and the SYN.
    ASSERT_TRUE(report(*bus, 1, PadReport{bit}));
    ASSERT_TRUE(report(*bus, 1, PadReport{}));
    const auto seen = take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(events_of(seen[0].data), (std::vector<Event>{{EV_KEY, key, 1}, {EV_SYN, SYN_REPORT, 0}}))
        << bit;
  }
}

TEST_F(UinputBusTest, SerialsAreKeptApartAndUnplugDestroys) {
  auto first = open();
  // Two handles on the same driver: serials are shared across handles, while a pad belongs to the
  // handle that plugged it in.
  auto second = open();
  ASSERT_TRUE(plug(*first, 1));
  take();
  // In use, also for another handle: refused without touching uinput.
  EXPECT_EQ(plug(*second, 1), std::unexpected(WinError::AlreadyExists));
  EXPECT_TRUE(take().empty());
  ASSERT_TRUE(plug(*second, 2));
  take();
  // A handle cannot reach the other's pad.
  EXPECT_FALSE(second->device_io_control(BusControl::Unplug, unplug_record(1), 0));
  EXPECT_FALSE(report(*second, 1, PadReport{0x1000}));
  // WaitReady succeeds only for a serial that the asking handle plugged in.
  EXPECT_FALSE(second->device_io_control(BusControl::WaitReady, wait_ready_record(1), 0));
  EXPECT_TRUE(second->device_io_control(BusControl::WaitReady, wait_ready_record(2), 0));
  // None of the refused or WaitReady requests touched uinput.
  EXPECT_TRUE(take().empty());

  ASSERT_TRUE(first->device_io_control(BusControl::Unplug, unplug_record(1), 0));
  auto seen = take();
  ASSERT_EQ(seen.size(), 2u);
  // Unplug issues UI_DEV_DESTROY on the pad's fd and then closes that fd.
  EXPECT_EQ((std::pair{seen[0].what, seen[0].request}),
            (std::pair<std::string, unsigned long>{"value", UI_DEV_DESTROY}));
  EXPECT_EQ(seen[0].fd, 10);
  EXPECT_EQ((std::pair{seen[1].what, seen[1].fd}), (std::pair{std::string("close"), 10}));
  EXPECT_FALSE(first->device_io_control(BusControl::Unplug, unplug_record(1), 0));
  // The serial is free again.
  ASSERT_TRUE(plug(*first, 1));
  take();

  // Closing a handle destroys the pads plugged in through it, and only those.
  second.reset();
  seen = take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].request, UI_DEV_DESTROY);
  // fd 11 is the second handle's pad; the first handle's replugged pad 1 got 10 back after the
  // unplug freed it.
  EXPECT_EQ(seen[0].fd, 11);
  EXPECT_TRUE(report(*first, 1, PadReport{0x1000}));
}

TEST_F(UinputBusTest, MalformedRequestsAndFailedSetupAreRefused) {
  auto bus = open();
  struct Case {
    const char* name;
    uint32_t code;
    Bytes input;
    uint32_t error;
  };
  Bytes plug_other_target = span_bytes(plug_in_record(1, kPadVendorId, kPadProductId));
  // Byte 8 of the plug-in record is set to 1, which the bus refuses as another target.
  plug_other_target[8] = 1;
  Bytes short_report = span_bytes(report_record(1, PadReport{}));
  short_report.pop_back();
  // Each malformed record is refused with its own error, and nothing reaches uinput. The version
  // record holds the size 8 and then version 1, so version 2 is unsupported and size 9 is an
  // invalid parameter.
  const Case cases[] = {
      {"version 2", BusControl::CheckVersion, {8, 0, 0, 0, 2, 0, 0, 0}, WinError::NotSupported},
      {"size field wrong", BusControl::CheckVersion, {9, 0, 0, 0, 1, 0, 0, 0}, WinError::InvalidParameter},
      {"serial 0", BusControl::PlugIn, span_bytes(plug_in_record(0, 1, 2)), WinError::InvalidParameter},
      {"other target", BusControl::PlugIn, plug_other_target, WinError::NotSupported},
      {"short report", BusControl::Report, short_report, WinError::InvalidParameter},
      {"unknown code", 0x2AA000, {8, 0, 0, 0, 1, 0, 0, 0}, WinError::InvalidFunction},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bus->device_io_control(c.code, c.input, 0), std::unexpected(c.error)) << c.name;
  EXPECT_TRUE(bus->device_io_control(BusControl::CheckVersion, version_check_record(), 0));
  EXPECT_TRUE(take().empty());

  // The kernel refuses the device: the fd is closed and the serial stays free.
  *failing_request = UI_DEV_CREATE;
  EXPECT_EQ(plug(*bus, 1), std::unexpected(WinError::GenFailure));
  EXPECT_EQ(take().back().what, "close");
  *failing_request = ~0ul;
  EXPECT_TRUE(plug(*bus, 1));
}

TEST_F(UinputBusTest, ThePadClientDrivesTheBackend) {
  // The whole chain the session uses: version check, plug-in, wait-ready, report, close.
  set_gamepad_bus_opener([this] { return open_uinput_bus(driver); });
  {
    PadSlot slot;
    // Expected to return 0 once the version check and plug-in have gone through the installed
    // opener; the setup calls are then cleared.
    EXPECT_EQ(slot.plug_in(), 0);
    calls->clear();
    slot.send(PadReport{0x1000});
    EXPECT_EQ(events_of(take().at(0).data),
              (std::vector<Event>{{EV_KEY, BTN_A, 1}, {EV_SYN, SYN_REPORT, 0}}));
  }
  // Leaving the scope destroys the slot and with it the pad, so UI_DEV_DESTROY is the first call
  // recorded after it.
  EXPECT_EQ(take().front().request, UI_DEV_DESTROY);
  // Resets the global opener so later tests do not reach this fixture's driver.
  set_gamepad_bus_opener({});
}

// The kernel's own uinput, read back through evdev. Skips where the machine has none.
class RealUinputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Probes with the same flags the driver uses; any failure, including missing permission, skips
    // the test.
    const int fd = ::open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      GTEST_SKIP() << "no writable " << kUinputPath << " (" << std::strerror(errno)
                   << "): the kernel has no uinput here, so the real pad is not tested";
    ::close(fd);
  }

  // The event nodes of every input device with the pad's name, as sysfs lists them.
  static std::set<std::string> pad_nodes() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", ec)) {
      // sysfs lists each input device's event nodes as eventN entries, whose device/name holds the
      // device name.
      const std::string name = entry.path().filename();
      if (!name.starts_with("event")) continue;
      std::ifstream in(entry.path() / "device" / "name");
      std::string text;
      std::getline(in, text);
      if (text == kUinputPadName) out.insert(name);
    }
    return out;
  }

  // Opens the event node, making one in a private folder when no udev made it.
  int open_node(const std::string& node) {
    const std::string path = "/dev/input/" + node;
    // Waits up to 40 x 50 ms = 2 s for udev to create /dev/input/node before making a node of its
    // own.
    for (int i = 0; i < 40; ++i) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return fd;
      std::this_thread::sleep_for(50ms);
    }
    // The sysfs dev file holds major:minor, and mknod in the temp folder makes a character node
    // for that number. Any failure, such as no right to create device nodes, returns -1 so the
    // caller skips.
    std::ifstream in("/sys/class/input/" + node + "/dev");
    unsigned major_no = 0, minor_no = 0;
    char colon = 0;
    in >> major_no >> colon >> minor_no;
    const std::string own = (dir.path() / node).string();
    if (!in || ::mknod(own.c_str(), S_IFCHR | 0600, makedev(major_no, minor_no)) != 0) return -1;
    return ::open(own.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

  test::TempDir dir;
};

TEST_F(RealUinputTest, ReportsArriveThroughEvdev) {
  // Nodes present before the plug-in are noted, so the new pad is the one that appears afterwards
  // even if another pad with the same name exists.
  const auto before = pad_nodes();
  auto driver = make_uinput_driver(system_uinput_calls());
  auto bus = open_uinput_bus(driver);
  ASSERT_TRUE(bus);
  ASSERT_TRUE(bus->device_io_control(BusControl::PlugIn, plug_in_record(1, kPadVendorId, kPadProductId), 0));

  std::string node;
  // Allows up to 2 s for the kernel to list the new device.
  for (int i = 0; i < 40 && node.empty(); ++i) {
    for (const auto& n : pad_nodes())
      if (!before.contains(n)) node = n;
    if (node.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(node.empty()) << "the new pad did not appear in /sys/class/input";
  const int fd = open_node(node);
  if (fd < 0) GTEST_SKIP() << "cannot open or make the event node of " << node;

  char name[128] = {};
  ASSERT_GE(::ioctl(fd, EVIOCGNAME(sizeof name - 1), name), 0);
  EXPECT_STREQ(name, kUinputPadName);
  input_id id{};
  ASSERT_EQ(::ioctl(fd, EVIOCGID, &id), 0);
  EXPECT_EQ((std::array{id.bustype, id.vendor, id.product}),
            (std::array<uint16_t, 3>{BUS_USB, 0x045E, 0x028E}));
  input_absinfo y{};
  ASSERT_EQ(::ioctl(fd, EVIOCGABS(ABS_Y), &y), 0);
  // The kernel reports the Y axis with the same rest value -1 and range that the plug-in set up.
  EXPECT_EQ((std::array{y.value, y.minimum, y.maximum, y.fuzz, y.flat}),
            (std::array{-1, -32768, 32767, 16, 128}));

  // Button A, right trigger 200 to ABS_RZ, and left stick 1000/1000 to ABS_X 1000 and ABS_Y ~1000
  // = -1001. The zero fields equal their rest values, so they send nothing.
  ASSERT_TRUE(bus->device_io_control(BusControl::Report,
                                     report_record(1, PadReport{0x1000, 0, 200, 1000, 1000, 0, 0}), 0));
  std::vector<Event> got;
  // Reads single events until the SYN that closes the report, guarding each read with a 2 s poll.
  while (got.empty() || got.back().type != EV_SYN) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1) << "no events from the pad";
    input_event e{};
    ASSERT_EQ(::read(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
    got.push_back({e.type, e.code, e.value});
  }
  ::close(fd);
  // A multiset of code and value pairs compares the events without depending on the order the
  // kernel delivers them in.
  std::multiset<std::pair<uint16_t, int32_t>> values;
  for (const auto& e : got) values.insert({e.code, e.value});
  EXPECT_EQ(values, (std::multiset<std::pair<uint16_t, int32_t>>{
                        {BTN_A, 1}, {ABS_X, 1000}, {ABS_Y, -1001}, {ABS_RZ, 200}, {SYN_REPORT, 0}}));

  ASSERT_TRUE(bus->device_io_control(BusControl::Unplug, unplug_record(1), 0));
  // The sysfs entry of the node is checked right after the unplug returns.
  EXPECT_FALSE(std::filesystem::exists("/sys/class/input/" + node));
}

}  // namespace
}  // namespace lf
