#pragma once
// Test double of the gamepad bus: a driver that keeps a serial table like the real one,
// records every request of every handle, refuses chosen serials and can be absent.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/gamepad_bus.h"

namespace lf {

struct BusRequest {
  int handle = 0;  // which open handle sent it, counted from 1
  uint32_t code = 0;
  std::vector<uint8_t> input;
  size_t output_size = 0;
  bool operator==(const BusRequest&) const = default;
};

class RecordingGamepadBus {
 public:
  // Opens a handle as the system's bus would; null while `present` is false. The handles
  // share this driver, which must outlive them.
  std::unique_ptr<GamepadBusDevice> open();
  GamepadBusOpener opener() {
    return [this] { return open(); };
  }

  // Every request so far, and the serials plugged in now.
  std::vector<BusRequest> requests() const;
  std::set<uint32_t> plugged() const;
  // Handles opened so far and handles still open.
  int opened() const;
  int open_handles() const;

  // Set before the handles are used.
  bool present = true;
  std::set<uint32_t> refused_serials;     // plug-in of these fails with AlreadyExists
  std::optional<uint32_t> version_error;  // the version check fails with this code
  std::optional<uint32_t> wait_error;     // wait-ready fails with this code
  std::optional<uint32_t> report_error;   // reports fail with this code
  std::optional<uint32_t> unplug_error;   // unplugs fail with this code

 private:
  class Handle;
  BusReply handle_request(int handle, uint32_t code, std::span<const uint8_t> input, size_t output_size);
  void closed(int handle);

  mutable std::mutex lock_;
  std::vector<BusRequest> requests_;
  std::set<uint32_t> plugged_;
  int opened_ = 0;
  int open_handles_ = 0;
};

}  // namespace lf
