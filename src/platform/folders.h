#pragma once
// The per-user folders: configuration (roaming data), local data, and the home folder.

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace lf::platform {

struct AppFolders {
  std::filesystem::path config_dir;  // <XDG config home>/lanternfig; created by the config store
  std::filesystem::path data_home;   // XDG data home: must be resolvable, nothing is stored there
};

// $HOME, else the passwd entry's home folder.
std::optional<std::filesystem::path> home_folder();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_home();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> data_home();

// Both folders, or a NotFound error "no config dir" when either cannot be resolved.
Result<AppFolders> app_folders();

}  // namespace lf::platform
