#pragma once
// Text from the environment.

#include <optional>
#include <string>

namespace lf::platform {

// The value of an environment variable when it is set and is valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace lf::platform
