#pragma once
// BGRA to NV12 (BT.601 limited range) with scaling, in one integer pass.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/screen_image.h"

namespace lf {

// Scales the BGRA picture (rows top-down, stride src_width * 4, fourth byte ignored) to
// dst_width x dst_height and converts it to NV12 in `out`, which is resized to
// dst_width * dst_height * 3 / 2 and meant to be reused from call to call. Each output pixel is the
// truncating mean of a 2 x 2 block of source pixels; chroma comes from the even pixels only.
// Expects both source sides at least 1 and even output sides; other input gives a black picture.
void bgra_to_nv12(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height, uint32_t dst_width,
                  uint32_t dst_height, std::vector<uint8_t>& out);

// The same, read in place from an image whose rows may lie further apart than width * 4 (a lent
// screen image), so that no copy is needed first. An image without pixels or with a stride below
// width * 4 gives a black picture.
void bgra_to_nv12(const ScreenImage& src, uint32_t dst_width, uint32_t dst_height, std::vector<uint8_t>& out);

// The two source columns (or rows) that output column (or row) i averages.
std::pair<uint32_t, uint32_t> scaler_source_pair(uint32_t src_size, uint32_t dst_size, uint32_t i);

// The path for processors without AVX2 (what bgra_to_nv12 runs there).
void bgra_to_nv12_baseline(const ScreenImage& src, uint32_t dst_width, uint32_t dst_height,
                           std::vector<uint8_t>& out);

// The same arithmetic as a plain loop over the output, kept as the reference for the fast path.
void bgra_to_nv12_reference(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                            uint32_t dst_width, uint32_t dst_height, std::vector<uint8_t>& out);

}  // namespace lf
