#include "screen/area_scale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lf {
namespace {

// Vertical weights sum to 128 so that a weighted row fits a signed 16-bit lane (255 * 128);
// horizontal weights sum to 256.
constexpr uint32_t kRowTotal = 128;
constexpr uint32_t kColumnTotal = 256;
constexpr int kShift = 15;  // log2(kRowTotal * kColumnTotal)

struct Taps {
  std::vector<uint32_t> first;   // first source index of each output index
  std::vector<uint32_t> offset;  // where its weights start in `weight`
  std::vector<uint16_t> weight;  // one per covered source index, summing to the total
};

// The share of each source index under output index i, as whole numbers that add up to `total`
// exactly (rounded on the running sum, so no share is lost).
void build_taps(uint32_t src, uint32_t dst, uint32_t total, Taps& taps) {
  taps.first.resize(dst);
  taps.offset.resize(dst + 1);
  taps.weight.clear();
  for (uint32_t i = 0; i < dst; ++i) {
    const uint64_t begin = uint64_t{i} * src;  // in units of 1/dst source pixel
    const uint64_t end = begin + src;
    const auto first = static_cast<uint32_t>(begin / dst);
    const auto last = static_cast<uint32_t>((end - 1) / dst);
    taps.first[i] = first;
    taps.offset[i] = static_cast<uint32_t>(taps.weight.size());
    uint64_t covered = 0;
    uint32_t given = 0;
    for (uint32_t j = first; j <= last; ++j) {
      const uint64_t lo = std::max<uint64_t>(begin, uint64_t{j} * dst);
      const uint64_t hi = std::min<uint64_t>(end, uint64_t{j + 1} * dst);
      covered += hi - lo;
      const auto upto = static_cast<uint32_t>((covered * total + src / 2) / src);
      taps.weight.push_back(static_cast<uint16_t>(upto - given));
      given = upto;
    }
  }
  taps.offset[dst] = static_cast<uint32_t>(taps.weight.size());
}

struct Scratch {
  uint32_t src_width = 0, src_height = 0, dst_width = 0, dst_height = 0;
  Taps columns;
  Taps rows;
  std::vector<int16_t> acc;  // one weighted sum of source rows, a lane per byte
};

thread_local Scratch t_scratch;

void accumulate_row(const uint8_t* row, uint16_t weight, size_t n, int16_t* acc, bool first) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weight));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w);
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w);
    if (!first) {
      lo = _mm_add_epi16(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i)));
      hi = _mm_add_epi16(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 8)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), hi);
  }
#endif
  for (; i < n; ++i) acc[i] = static_cast<int16_t>((first ? 0 : acc[i]) + row[i] * weight);
}

void shrink_row(const Taps& columns, const int16_t* acc, uint32_t dst_width, uint8_t* out) {
  for (uint32_t x = 0; x < dst_width; ++x) {
    const int16_t* p = acc + size_t{columns.first[x]} * 4;
    const uint16_t* w = columns.weight.data() + columns.offset[x];
    const uint32_t n = columns.offset[x + 1] - columns.offset[x];
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = _mm_setzero_si128();
    for (uint32_t k = 0; k < n; ++k) {
      const __m128i px =
          _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * k)), zero);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(px, _mm_set1_epi32(w[k])));
    }
    sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kShift - 1))), kShift);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
    const int packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out + size_t{x} * 4, &packed, 4);
#else
    uint32_t sum[4] = {};
    for (uint32_t k = 0; k < n; ++k) {
      for (int c = 0; c < 4; ++c) sum[c] += static_cast<uint32_t>(p[4 * k + c]) * w[k];
    }
    for (int c = 0; c < 4; ++c)
      out[size_t{x} * 4 + c] = static_cast<uint8_t>((sum[c] + (1u << (kShift - 1))) >> kShift);
#endif
  }
}

}  // namespace

void area_scale(const uint8_t* src, uint32_t src_width, uint32_t src_height, size_t src_stride, uint8_t* dst,
                uint32_t dst_width, uint32_t dst_height) {
  const size_t out_stride = size_t{dst_width} * 4;
  if (dst_width == src_width && dst_height == src_height) {
    for (uint32_t y = 0; y < src_height; ++y)
      std::memcpy(dst + y * out_stride, src + y * src_stride, out_stride);
    return;
  }
  Scratch& s = t_scratch;
  if (s.src_width != src_width || s.dst_width != dst_width) {
    build_taps(src_width, dst_width, kColumnTotal, s.columns);
    s.acc.resize(size_t{src_width} * 4);
    s.src_width = src_width;
    s.dst_width = dst_width;
  }
  if (s.src_height != src_height || s.dst_height != dst_height) {
    build_taps(src_height, dst_height, kRowTotal, s.rows);
    s.src_height = src_height;
    s.dst_height = dst_height;
  }
  const size_t row_bytes = size_t{src_width} * 4;
  for (uint32_t y = 0; y < dst_height; ++y) {
    const uint32_t first = s.rows.first[y];
    const uint32_t n = s.rows.offset[y + 1] - s.rows.offset[y];
    for (uint32_t k = 0; k < n; ++k) {
      accumulate_row(src + (first + k) * src_stride, s.rows.weight[s.rows.offset[y] + k], row_bytes,
                     s.acc.data(), k == 0);
    }
    shrink_row(s.columns, s.acc.data(), dst_width, dst + y * out_stride);
  }
}

}  // namespace lf
