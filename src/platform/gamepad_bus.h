#pragma once
// The virtual-gamepad bus driver, seen as the device handle the driver's requests go to.
// Requests carry the driver's own control codes and input records, so the core computes
// exactly the bytes the driver would receive. Backends carry the requests out.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace lf {

// Control codes of the bus driver's requests.
namespace BusControl {
enum : uint32_t {
  PlugIn = 0x2AA004,
  Unplug = 0x2AA008,
  CheckVersion = 0x2AA00C,
  WaitReady = 0x2AA010,
  Report = 0x2AA808,
};
}

// The Windows error codes a request can end with.
namespace WinError {
enum : uint32_t {
  InvalidFunction = 1,
  GenFailure = 31,
  NotSupported = 50,
  InvalidParameter = 87,
  AlreadyExists = 183,
  DeviceNotConnected = 1167,
};
}

// A completed request: its output bytes, or the error code it failed with.
using BusReply = std::expected<std::vector<uint8_t>, uint32_t>;

// One open handle to the bus device; closing it (destruction) ends every pad still
// plugged in through it.
class GamepadBusDevice {
 public:
  virtual ~GamepadBusDevice() = default;

  // DeviceIoControl followed by a waiting GetOverlappedResult: sends the request and
  // blocks until the driver has completed it. output_size is the output buffer's size.
  virtual BusReply device_io_control(uint32_t code, std::span<const uint8_t> input, size_t output_size) = 0;
};

// Opens a handle to the bus device; null when there is no bus (no driver, no device, no
// right to open it).
using GamepadBusOpener = std::function<std::unique_ptr<GamepadBusDevice>()>;

// The system's bus: the uinput backend over /dev/uinput.
std::unique_ptr<GamepadBusDevice> open_system_gamepad_bus();

}  // namespace lf
