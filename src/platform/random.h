#pragma once
// The system random source (getrandom).

#include <cstdint>
#include <span>

#include "base/result.h"

namespace lf::platform {

Result<void> system_random(std::span<uint8_t> out);

}  // namespace lf::platform
