/*
 * Emulates a gamepad bus driver by turning bus control requests into kernel uinput devices.
 * Handles opened on one shared UinputDriver pass byte records to it. Under one mutex, the driver
 * checks each record's size and owner and keeps a serial-to-pad map. It creates a device on
 * plug-in, writes only the changed key and axis events on each report, and destroys the device on
 * unplug or when the owning handle is destroyed. Every system call goes through UinputCalls, so a
 * recording implementation can replace the real one.
 */
#include "platform/uinput_bus.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace lf {

namespace {

class SystemUinputCalls final : public UinputCalls {
 public:
  int open(const char* path, int flags) override { return checked(::open(path, flags)); }
  int ioctl_value(int fd, unsigned long request, unsigned long value) override {
    return checked(::ioctl(fd, request, value));
  }
  int ioctl_struct(int fd, unsigned long request, const void* arg) override {
    return checked(::ioctl(fd, request, arg));
  }
  long write(int fd, const void* data, size_t size) override {
    const ssize_t n = ::write(fd, data, size);
    return n < 0 ? -errno : n;
  }
  int close(int fd) override { return checked(::close(fd)); }

 private:
  // Turns a failing call's -1 into -errno, so callers test for a negative result and still keep
  // the cause.
  static int checked(int r) { return r < 0 ? -errno : r; }
};

// Non-blocking keeps a write from stalling while the driver lock is held, and close-on-exec keeps
// the fd out of programs this process starts.
constexpr int kOpenFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
constexpr uint16_t kVersion = 0x0110;

// The Xbox 360 button bits and the keys the kernel's pad driver reports for them.
struct ButtonKey {
  uint16_t bit;
  uint16_t key;
};
// Used both to register the keys on a new device and to diff reports, so the order here is the
// order key events are written.
constexpr std::array<ButtonKey, 11> kButtons = {{
    {0x1000, BTN_A},
    {0x2000, BTN_B},
    {0x4000, BTN_X},
    {0x8000, BTN_Y},
    {0x0100, BTN_TL},
    {0x0200, BTN_TR},
    {0x0020, BTN_SELECT},
    {0x0010, BTN_START},
    {0x0400, BTN_MODE},
    {0x0040, BTN_THUMBL},
    {0x0080, BTN_THUMBR},
}};
constexpr uint16_t kDpadUp = 0x0001, kDpadDown = 0x0002, kDpadLeft = 0x0004, kDpadRight = 0x0008;

struct AxisRange {
  uint16_t code;
  int32_t min, max, fuzz, flat;
};
// Lined up by index with axis_values, so the two must change together. The trigger range matches
// the uint8_t trigger bytes, and the hat axes take only -1, 0 or 1.
constexpr std::array<AxisRange, 8> kAxes = {{
    {ABS_X, -32768, 32767, 16, 128},
    {ABS_Y, -32768, 32767, 16, 128},
    {ABS_Z, 0, 255, 0, 0},
    {ABS_RX, -32768, 32767, 16, 128},
    {ABS_RY, -32768, 32767, 16, 128},
    {ABS_RZ, 0, 255, 0, 0},
    {ABS_HAT0X, -1, 1, 0, 0},
    {ABS_HAT0Y, -1, 1, 0, 0},
}};

struct Report {
  uint16_t buttons = 0;
  uint8_t left_trigger = 0, right_trigger = 0;
  int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};

// The value of every axis in kAxes order. The pad driver inverts both Y axes bitwise, so
// up is negative and the full i16 range maps onto itself.
std::array<int32_t, kAxes.size()> axis_values(const Report& r) {
  // Each d-pad axis is the difference of two opposite bits: up alone gives 0 - 1 = -1 on HAT0Y,
  // and up with down gives 0.
  const auto bit = [&](uint16_t b) { return (r.buttons & b) ? 1 : 0; };
  // The bitwise NOT maps 100 to -101 and -32768 to 32767, so no value leaves the int16 range.
  return {r.left_x,
          static_cast<int16_t>(~r.left_y),
          r.left_trigger,
          r.right_x,
          static_cast<int16_t>(~r.right_y),
          r.right_trigger,
          bit(kDpadRight) - bit(kDpadLeft),
          bit(kDpadDown) - bit(kDpadUp)};
}

uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  // Little-endian: bytes 08 00 00 00 read as 8. Indexing is unchecked, so callers check the size
  // first.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// The record when the buffer holds exactly one of `size` bytes that says so.
std::optional<std::span<const uint8_t>> record(std::span<const uint8_t> input, size_t size) {
  // The size test comes first so u32_at never reads past a short buffer. The leading word must
  // repeat the length, e.g. an 8-byte record starting with 8.
  if (input.size() != size || u32_at(input, 0) != size) return std::nullopt;
  return input;
}

input_event event(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

}  // namespace

std::unique_ptr<UinputCalls> system_uinput_calls() {
  return std::make_unique<SystemUinputCalls>();
}

class UinputDriver {
 public:
  UinputDriver(std::unique_ptr<UinputCalls> calls, std::string path)
      : calls_(std::move(calls)), path_(std::move(path)) {}

  // Opens and at once closes the node, only to learn whether it can be opened for writing.
  bool can_open() {
    const int fd = calls_->open(path_.c_str(), kOpenFlags);
    if (fd < 0) return false;
    calls_->close(fd);
    return true;
  }

  BusReply request(const void* owner, uint32_t code, std::span<const uint8_t> input) {
    // One mutex covers every handle's requests and releases, since they all share pads_ and the
    // fds it holds.
    std::lock_guard lock(lock_);
    switch (code) {
      case BusControl::CheckVersion: {
        // Record: the size word, then a version word that must be 1.
        auto r = record(input, 8);
        if (!r) return std::unexpected(WinError::InvalidParameter);
        if (u32_at(*r, 4) != 1) return std::unexpected(WinError::NotSupported);
        return ok();
      }
      case BusControl::PlugIn: {
        // Record: size, serial at 4 (0 refused), a word at 8 that must be 0, vendor at 12 and
        // product at 14. A serial already present is refused whichever handle holds it.
        auto r = record(input, 16);
        if (!r) return std::unexpected(WinError::InvalidParameter);
        const uint32_t serial = u32_at(*r, 4);
        if (serial == 0) return std::unexpected(WinError::InvalidParameter);
        if (u32_at(*r, 8) != 0) return std::unexpected(WinError::NotSupported);
        if (pads_.contains(serial)) return std::unexpected(WinError::AlreadyExists);
        const int fd = create_device(u16_at(*r, 12), u16_at(*r, 14));
        if (fd < 0) return std::unexpected(WinError::GenFailure);
        // The calling handle becomes the owner, so only it can wait on, report to or unplug this
        // serial, and its release takes the pad down.
        pads_[serial] = Pad{owner, fd, {}};
        return ok();
      }
      case BusControl::WaitReady: {
        auto r = record(input, 8);
        if (!r) return std::unexpected(WinError::InvalidParameter);
        // The device already exists once plug-in succeeded, so readiness only needs the serial to
        // be owned by this handle.
        if (!owned(owner, u32_at(*r, 4))) return std::unexpected(WinError::DeviceNotConnected);
        return ok();
      }
      case BusControl::Unplug: {
        auto r = record(input, 8);
        if (!r) return std::unexpected(WinError::InvalidParameter);
        const uint32_t serial = u32_at(*r, 4);
        if (!owned(owner, serial)) return std::unexpected(WinError::DeviceNotConnected);
        destroy(serial);
        return ok();
      }
      case BusControl::Report: {
        // Record: size, serial, button bits at 8, left and right trigger bytes at 10 and 11, then
        // left x, left y, right x and right y as signed 16-bit values from 12.
        auto r = record(input, 20);
        if (!r) return std::unexpected(WinError::InvalidParameter);
        const uint32_t serial = u32_at(*r, 4);
        if (!owned(owner, serial)) return std::unexpected(WinError::DeviceNotConnected);
        Report next{u16_at(*r, 8),
                    (*r)[10],
                    (*r)[11],
                    static_cast<int16_t>(u16_at(*r, 12)),
                    static_cast<int16_t>(u16_at(*r, 14)),
                    static_cast<int16_t>(u16_at(*r, 16)),
                    static_cast<int16_t>(u16_at(*r, 18))};
        // The serial was just shown to be owned, so pads_[serial] finds the existing pad rather
        // than inserting one.
        if (!send(pads_[serial], next)) return std::unexpected(WinError::GenFailure);
        return ok();
      }
      default: return std::unexpected(WinError::InvalidFunction);
    }
  }

  // The handle went away: so do the pads plugged in through it.
  void release(const void* owner) {
    std::lock_guard lock(lock_);
    // The next iterator is taken before destroy erases the current entry, which would leave it
    // dangling.
    for (auto it = pads_.begin(); it != pads_.end();) {
      auto next = std::next(it);
      if (it->second.owner == owner) destroy(it->first);
      it = next;
    }
  }

 private:
  struct Pad {
    const void* owner = nullptr;
    int fd = -1;
    Report last;  // what the device shows now
  };

  // An empty byte vector: success with no output.
  static BusReply ok() { return std::vector<uint8_t>{}; }

  bool owned(const void* owner, uint32_t serial) const {
    auto it = pads_.find(serial);
    return it != pads_.end() && it->second.owner == owner;
  }

  // A new uinput device showing a pad at rest; the fd, or -1 when any step fails.
  int create_device(uint16_t vendor, uint16_t product) {
    // The first failing step clears good and skips the rest; the fd is then closed so a
    // half-set-up device is not kept.
    const int fd = calls_->open(path_.c_str(), kOpenFlags);
    if (fd < 0) return -1;
    bool good = calls_->ioctl_value(fd, UI_SET_EVBIT, EV_KEY) >= 0;
    for (const auto& b : kButtons) good = good && calls_->ioctl_value(fd, UI_SET_KEYBIT, b.key) >= 0;
    good = good && calls_->ioctl_value(fd, UI_SET_EVBIT, EV_ABS) >= 0;
    // Each axis starts at what a zero report yields, so the first report is diffed against what
    // the device shows; note a zero left_y gives -1 after inversion.
    const auto rest = axis_values(Report{});
    for (size_t i = 0; i < kAxes.size() && good; ++i) {
      const AxisRange& a = kAxes[i];
      uinput_abs_setup setup{};
      setup.code = a.code;
      setup.absinfo.value = rest[i];
      setup.absinfo.minimum = a.min;
      setup.absinfo.maximum = a.max;
      setup.absinfo.fuzz = a.fuzz;
      setup.absinfo.flat = a.flat;
      good = calls_->ioctl_value(fd, UI_SET_ABSBIT, a.code) >= 0 &&
             calls_->ioctl_struct(fd, UI_ABS_SETUP, &setup) >= 0;
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = vendor;
    setup.id.product = product;
    setup.id.version = kVersion;
    // Copies at most UINPUT_MAX_NAME_SIZE - 1 bytes into the zeroed struct, so the name stays
    // NUL-terminated.
    std::strncpy(setup.name, kUinputPadName, UINPUT_MAX_NAME_SIZE - 1);
    good = good && calls_->ioctl_struct(fd, UI_DEV_SETUP, &setup) >= 0;
    // Creation comes last, after every capability and the id are set.
    good = good && calls_->ioctl_value(fd, UI_DEV_CREATE, 0) >= 0;
    if (good) return fd;
    calls_->close(fd);
    return -1;
  }

  void destroy(uint32_t serial) {
    auto it = pads_.find(serial);
    // Callers have checked the serial is present. Results of destroy and close are ignored because
    // the entry is erased either way.
    calls_->ioctl_value(it->second.fd, UI_DEV_DESTROY, 0);
    calls_->close(it->second.fd);
    pads_.erase(it);
  }

  // Writes the events of what changed since the last report, then SYN_REPORT.
  bool send(Pad& pad, const Report& next) {
    std::vector<input_event> events;
    for (const auto& b : kButtons) {
      // Only buttons whose bit differs from the last report get an event: pressing A alone writes
      // BTN_A 1 and then SYN_REPORT.
      const bool now = next.buttons & b.bit;
      if (now != bool(pad.last.buttons & b.bit)) events.push_back(event(EV_KEY, b.key, now ? 1 : 0));
    }
    const auto before = axis_values(pad.last);
    const auto after = axis_values(next);
    for (size_t i = 0; i < kAxes.size(); ++i)
      if (before[i] != after[i]) events.push_back(event(EV_ABS, kAxes[i].code, after[i]));
    // An unchanged report writes nothing, not even SYN_REPORT.
    if (events.empty()) return true;
    events.push_back(event(EV_SYN, SYN_REPORT, 0));
    const size_t size = events.size() * sizeof(input_event);
    // The batch must go in one write. On a short or failed write, last stays as it was, so the
    // next report sends the same differences again.
    if (calls_->write(pad.fd, events.data(), size) != static_cast<long>(size)) return false;
    pad.last = next;
    return true;
  }

  std::unique_ptr<UinputCalls> calls_;
  const std::string path_;
  std::mutex lock_;
  // Serial to pad; each pad holds its open uinput fd until unplug or release.
  std::map<uint32_t, Pad> pads_;
};

namespace {

class UinputBusHandle final : public GamepadBusDevice {
 public:
  explicit UinputBusHandle(std::shared_ptr<UinputDriver> driver) : driver_(std::move(driver)) {}
  // The handle's own address is the owner key, so destroying it removes exactly the pads it
  // plugged in.
  ~UinputBusHandle() override { driver_->release(this); }

  BusReply device_io_control(uint32_t code, std::span<const uint8_t> input, size_t output_size) override {
    (void)output_size;  // no request of this driver has output
    return driver_->request(this, code, input);
  }

 private:
  std::shared_ptr<UinputDriver> driver_;
};

}  // namespace

std::shared_ptr<UinputDriver> make_uinput_driver(std::unique_ptr<UinputCalls> calls, std::string path) {
  return std::make_shared<UinputDriver>(std::move(calls), std::move(path));
}

std::unique_ptr<GamepadBusDevice> open_uinput_bus(const std::shared_ptr<UinputDriver>& driver) {
  // The probe turns an unusable uinput node into a null handle rather than failures at plug-in.
  if (!driver->can_open()) return nullptr;
  return std::make_unique<UinputBusHandle>(driver);
}

std::unique_ptr<GamepadBusDevice> open_system_gamepad_bus() {
  // One driver per process, made on first call and shared by every handle; a function-local static
  // is initialised once even across threads.
  static const std::shared_ptr<UinputDriver> driver = make_uinput_driver(system_uinput_calls());
  return open_uinput_bus(driver);
}

}  // namespace lf
