#pragma once
// The user's home folder: $HOME when it is an absolute path, else the passwd entry.

#include <filesystem>
#include <optional>

namespace lf::platform {

std::optional<std::filesystem::path> home_folder();

}  // namespace lf::platform
