#pragma once
// JPEG files of captured pictures: baseline, standard tables, JFIF 1.02 without a density.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace lf {

// The requested quality raised to at least 20 and lowered to at most 95.
int screenshot_quality(uint8_t requested);

// Encodes BGRA pixels (rows top-down, width * 4 bytes each, fourth byte ignored) at `quality`
// (1..100): chroma 2 x 2 below 90, full from 90.
Result<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                         int quality);

}  // namespace lf
