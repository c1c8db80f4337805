/*
 * Simulates a gamepad bus driver for tests. Each opened Handle forwards its requests to the shared
 * RecordingGamepadBus, which logs them and answers by control code. Plug-ins and unplugs keep a
 * set of serials read from the input, other known codes succeed or fail as the error fields say,
 * and unknown codes fail with InvalidFunction. One mutex guards the log, the serial set and both
 * handle counters.
 */
#include "platform/recording_gamepad_bus.h"

namespace lf {

class RecordingGamepadBus::Handle final : public GamepadBusDevice {
 public:
  Handle(RecordingGamepadBus& bus, int id) : bus_(bus), id_(id) {}
  // Destroying a handle lowers open_handles_ through the bus, so the bus must outlive every
  // handle.
  ~Handle() override { bus_.closed(id_); }
  BusReply device_io_control(uint32_t code, std::span<const uint8_t> input, size_t output_size) override {
    return bus_.handle_request(id_, code, input, output_size);
  }

 private:
  RecordingGamepadBus& bus_;
  const int id_;
};

namespace {

uint32_t serial_of(std::span<const uint8_t> input) {
  // Inputs shorter than 8 bytes give serial 0; bytes 4 to 7 are read little-endian.
  if (input.size() < 8) return 0;
  return uint32_t(input[4]) | uint32_t(input[5]) << 8 | uint32_t(input[6]) << 16 | uint32_t(input[7]) << 24;
}

}  // namespace

std::unique_ptr<GamepadBusDevice> RecordingGamepadBus::open() {
  std::lock_guard lock(lock_);
  if (!present) return nullptr;
  ++open_handles_;
  // Pre-increment makes handle ids start at 1 and equal opened() at creation.
  return std::make_unique<Handle>(*this, ++opened_);
}

BusReply RecordingGamepadBus::handle_request(int handle, uint32_t code, std::span<const uint8_t> input,
                                             size_t output_size) {
  std::lock_guard lock(lock_);
  requests_.push_back({handle, code, {input.begin(), input.end()}, output_size});
  const uint32_t serial = serial_of(input);
  const auto failed = [](std::optional<uint32_t> error) -> BusReply {
    if (error) return std::unexpected(*error);
    return std::vector<uint8_t>{};
  };
  switch (code) {
    case BusControl::CheckVersion: return failed(version_error);
    case BusControl::PlugIn:
      // A refused serial or one already plugged in fails without changing the set.
      if (refused_serials.contains(serial) || plugged_.contains(serial))
        return std::unexpected(WinError::AlreadyExists);
      plugged_.insert(serial);
      return std::vector<uint8_t>{};
    case BusControl::WaitReady: return failed(wait_error);
    case BusControl::Report: return failed(report_error);
    case BusControl::Unplug:
      if (unplug_error) return std::unexpected(*unplug_error);
      plugged_.erase(serial);
      return std::vector<uint8_t>{};
    default: return std::unexpected(WinError::InvalidFunction);
  }
}

void RecordingGamepadBus::closed(int) {
  std::lock_guard lock(lock_);
  --open_handles_;
}

std::vector<BusRequest> RecordingGamepadBus::requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}
std::set<uint32_t> RecordingGamepadBus::plugged() const {
  std::lock_guard lock(lock_);
  return plugged_;
}
int RecordingGamepadBus::opened() const {
  std::lock_guard lock(lock_);
  return opened_;
}
int RecordingGamepadBus::open_handles() const {
  std::lock_guard lock(lock_);
  return open_handles_;
}

}  // namespace lf
