#pragma once
// The uinput backend of the gamepad bus. It stands in for the bus driver: one kernel uinput
// device per plugged serial, laid out as the kernel's own driver shows a wired Xbox 360 pad,
// so games and SDL see the same pad as a real one.

#include <memory>
#include <string>

#include "platform/gamepad_bus.h"

namespace lf {

inline constexpr char kUinputPath[] = "/dev/uinput";
inline constexpr char kUinputPadName[] = "Microsoft X-Box 360 pad";

// The system calls the backend makes, so tests can record them. Each returns what the call
// returns, or -errno when it fails.
class UinputCalls {
 public:
  virtual ~UinputCalls() = default;
  virtual int open(const char* path, int flags) = 0;
  // An ioctl whose argument is a plain value (or none).
  virtual int ioctl_value(int fd, unsigned long request, unsigned long value) = 0;
  // An ioctl whose argument points at a structure of _IOC_SIZE(request) bytes.
  virtual int ioctl_struct(int fd, unsigned long request, const void* arg) = 0;
  virtual long write(int fd, const void* data, size_t size) = 0;
  virtual int close(int fd) = 0;
};

std::unique_ptr<UinputCalls> system_uinput_calls();

// The stand-in driver: the serial table every handle opened on it shares.
class UinputDriver;
std::shared_ptr<UinputDriver> make_uinput_driver(std::unique_ptr<UinputCalls> calls,
                                                 std::string path = kUinputPath);

// A handle on the driver; null when the uinput device cannot be opened for writing.
std::unique_ptr<GamepadBusDevice> open_uinput_bus(const std::shared_ptr<UinputDriver>& driver);

}  // namespace lf
