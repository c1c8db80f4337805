#pragma once
// Shrinking a BGRA picture by area averaging: each output pixel is the mean of the source area it
// covers, partly covered pixels counted by their share.

#include <cstddef>
#include <cstdint>

namespace lf {

// Scales src (src_width x src_height, rows src_stride bytes apart) into dst (dst_width x dst_height,
// rows dst_width * 4 bytes apart). Expects 1 <= dst_width <= src_width and 1 <= dst_height <= src_height.
// The fourth byte of each output pixel is left unspecified.
void area_scale(const uint8_t* src, uint32_t src_width, uint32_t src_height, size_t src_stride, uint8_t* dst,
                uint32_t dst_width, uint32_t dst_height);

// The path for processors without AVX2 (what area_scale runs there).
void area_scale_baseline(const uint8_t* src, uint32_t src_width, uint32_t src_height, size_t src_stride,
                         uint8_t* dst, uint32_t dst_width, uint32_t dst_height);

}  // namespace lf
