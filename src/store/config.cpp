#include "store/config.h"

#include <chrono>

#include "base/clock.h"
#include "platform/computer_name.h"
#include "platform/files.h"
#include "store/secrets.h"
#include "store/shared_state.h"
#include "store/uuid.h"

namespace lf {

namespace {

constexpr const char* kFileName = "config.toml";

Config new_config() {
  Config c;
  c.server_id = format_uuid(new_uuid_v4());
  c.port = 47800;
  c.device_name = platform::default_device_name();
  return c;
}

}  // namespace

Result<PairingState> load_config(const std::filesystem::path& config_dir) {
  if (auto r = platform::create_private_dirs(config_dir); !r) return std::unexpected(r.error());
  // Saves cut short by a crash leave their temporary files behind.
  platform::remove_stale_temporaries(config_dir, {kFileName});

  Config config;
  auto bytes = platform::read_whole_file(config_dir / kFileName);
  if (!bytes) {
    if (bytes.error().kind != ErrorKind::NotFound) return std::unexpected(bytes.error());
    config = new_config();
  } else {
    auto parsed = parse_config(*bytes);
    if (!parsed) return std::unexpected(parsed.error());
    config = std::move(*parsed);
  }

  PairingState state;
  state.config_dir = config_dir;
  state.config = std::move(config);
  state.pin = new_pin();
  state.pin_created = MonoClock::now();
  secure_random(state.qr_secret);
  state.qr_created = MonoClock::now();
  state.failed_pin_attempts = 0;

  if (auto r = save_config(state); !r) return std::unexpected(r.error());
  return state;
}

Result<void> save_config(const PairingState& state) {
  return platform::replace_file(state.config_dir / kFileName, config_to_toml(state.config));
}

NewPairing add_paired_device(PairingState& state, const std::string& device_id, const std::string& name) {
  NewPairing pairing;
  std::array<uint8_t, 32>& token = pairing.token;
  secure_random(token);
  std::erase_if(state.config.paired_devices, [&](const PairedDevice& d) { return d.device_id == device_id; });
  const uint64_t now = unix_seconds_now();
  state.config.paired_devices.push_back(PairedDevice{device_id, name, sha256_hex(token), now, now});
  pairing.saved = save_config(state);
  return pairing;
}

}  // namespace lf
