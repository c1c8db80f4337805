#pragma once
// The record of config.toml and the operations that read and write it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace lf {

struct PairingState;

struct PairedDevice {
  std::string device_id;
  std::string name;
  std::string token_sha256;
  uint64_t paired_at = 0;
  std::optional<uint64_t> last_seen_at;

  bool operator==(const PairedDevice&) const = default;
};

struct Config {
  std::string server_id;
  uint16_t port = 47800;
  std::string device_name;
  std::vector<PairedDevice> paired_devices;
  bool allow_power = true;
  bool allow_screen = true;
  bool allow_files = true;
  bool files_whole_disk = false;

  bool operator==(const Config&) const = default;
};

// Reads config.toml from config_dir (or makes a new configuration), builds the
// pairing state around it and always writes the file back.
Result<PairingState> load_config(const std::filesystem::path& config_dir);

// Rewrites config.toml whole from state.config. Callers after start-up hold the state lock.
Result<void> save_config(const PairingState& state);

struct NewPairing {
  std::array<uint8_t, 32> token{};
  Result<void> saved;  // a failed save keeps the pairing in memory until the next one succeeds
};

// Records a newly paired phone (replacing any entry of that id), saves, returns the token.
NewPairing add_paired_device(PairingState& state, const std::string& device_id, const std::string& name);

// The TOML text in the fixed layout that save_config writes.
std::string config_to_toml(const Config& config);
// Parses the bytes of a config.toml by the reading rules (BOM accepted).
Result<Config> parse_config(std::string_view bytes);

}  // namespace lf
