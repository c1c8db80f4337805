/*
 * Converts BGRA to NV12 with scaling: each output pixel is the truncating mean of a 2 x 2 block of
 * source pixels, whose two columns and two rows map_index picks and the edge clamps. For each
 * output row, convert first adds the two source rows byte by byte into the 16-bit sums buffer,
 * then reads every output column from those sums through per-thread column offset maps. Each step
 * has a scalar loop plus SSE2 and AVX2 versions that take 16 columns at a time; AVX2 is chosen at
 * run time, with a plain-load layout when the widths match. bgra_to_nv12_reference computes the
 * same values pixel by pixel.
 */
#include "screen/nv12.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Set only where the AVX2 functions can be built; whether they run is still decided at run time
// through kHasAvx2.
#define LF_NV12_AVX2 1
#endif

namespace lf {
namespace {

// Source column of each output column, as offsets into a row of per-channel sums.
struct ColumnMaps {
  // The widths the maps were built for; convert rebuilds the maps when either one changes.
  uint32_t src_width = 0;
  uint32_t dst_width = 0;
  // Offsets in elements of sums, that is the source column times 4; col1 is the right neighbour,
  // clamped to the last column.
  std::vector<uint32_t> col0;
  std::vector<uint32_t> col1;
  std::vector<uint16_t> sums;  // row0 + row1, one lane per byte of a source row
};

// Kept per thread so that a stream converting frame after frame allocates nothing.
thread_local ColumnMaps t_maps;

// The source index under the centre of output cell i, floor(src * (2i + 1) / (2 * dst)) in 64
// bits: 1920 to 1280 gives 0 for i = 0 and 5760 / 2560 = 2 for i = 1. Equal sizes give i itself,
// which the same-width path relies on.
uint32_t map_index(uint32_t src_size, uint32_t dst_size, uint32_t i) {
  return static_cast<uint32_t>((uint64_t{src_size} * (2 * uint64_t{i} + 1)) / (2 * uint64_t{dst_size}));
}

// Output sides must be even because every chroma sample covers 2 x 2 luma pixels.
bool valid_sizes(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  return sw >= 1 && sh >= 1 && dw % 2 == 0 && dh % 2 == 0;
}

bool valid_input(std::span<const uint8_t> src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  return valid_sizes(sw, sh, dw, dh) && src.size() / 4 / sw >= sh;  // src.size() >= sw * sh * 4, no overflow
}

bool valid_input(const ScreenImage& src, uint32_t dw, uint32_t dh) {
  // Dividing the stride instead of multiplying the width keeps a large width from overflowing 32
  // bits.
  return valid_sizes(src.width, src.height, dw, dh) && src.pixels != nullptr && src.stride / 4 >= src.width;
}

// Resizes to the NV12 size; returns false (with a black picture) when the input is unusable.
bool prepare_output(bool valid, uint32_t dw, uint32_t dh, std::vector<uint8_t>& out) {
  // The Y plane followed by the interleaved UV plane at half height: 4 x 2 gives 8 + 4 bytes.
  const size_t luma = size_t{dw} * dh;
  out.resize(luma + luma / 2);
  if (valid) return true;
  // Y 16 with U and V 128 is black in limited range.
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(luma), uint8_t{16});
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(luma), out.end(), uint8_t{128});
  return false;
}

// BT.601 limited-range Y in 8-bit fixed point: black gives 16, white gives ((220 * 255 + 128) >>
// 8) + 16 = 235.
inline uint8_t luma_of(int r, int g, int b) {
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
// The U coefficients add up to zero, as do the V ones, so any grey gives 128 for both.
inline uint8_t u_of(int r, int g, int b) {
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t v_of(int r, int g, int b) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Adds two source rows byte by byte into 16-bit lanes, each at most 510; SSE2 widens 16 bytes per
// step and the scalar loop takes the rest.
void sum_rows(const uint8_t* a, const uint8_t* b, size_t n, uint16_t* sums) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
  }
#endif
  for (; i < n; ++i) sums[i] = static_cast<uint16_t>(a[i] + b[i]);
}

// One output pixel from the summed row; used for the columns the vector loop leaves over.
inline void convert_pixel(const uint16_t* sums, uint32_t o0, uint32_t o1, uint8_t* y_out, uint8_t* uv_out) {
  // Each sum already covers two rows, so adding the two columns and shifting by 2 is the
  // truncating mean of four samples, at most 1020 >> 2 = 255.
  const int b = (sums[o0] + sums[o1]) >> 2;
  const int g = (sums[o0 + 1] + sums[o1 + 1]) >> 2;
  const int r = (sums[o0 + 2] + sums[o1 + 2]) >> 2;
  *y_out = luma_of(r, g, b);
  // uv_out is null for odd columns and for odd rows, which carry no chroma sample.
  if (uv_out != nullptr) {
    uv_out[0] = u_of(r, g, b);
    uv_out[1] = v_of(r, g, b);
  }
}

#if defined(__SSE2__)
// Puts the four sums (B G R X) of the pixel at offset first in the low 64 bits and those at offset
// second in the high 64 bits.
inline __m128i load_pair(const uint16_t* base, uint32_t first, uint32_t second) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + first));
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(base + second)));
}

// Adds the odd int32 lanes to the even ones of a and b: [a0+a1, a2+a3, b0+b1, b2+b3].
inline __m128i pair_sums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}
#endif

// Converts one output row from the summed source rows; uv_row is null on odd rows.
size_t convert_row(const ColumnMaps& m, uint32_t dw, uint8_t* y_row, uint8_t* uv_row) {
  const uint16_t* sums = m.sums.data();
  const uint32_t* c0 = m.col0.data();
  const uint32_t* c1 = m.col1.data();
  size_t x = 0;
#if defined(__SSE2__)
  // Coefficients in B G R X order to match the lanes; madd turns each pixel into two int32 partial
  // sums, which pair_sums then adds.
  const __m128i y_coef = _mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0);
  // The low half holds U coefficients and the high half V coefficients, so one madd of an even
  // pixel copied into both halves yields its U and V partials.
  const __m128i uv_coef = _mm_setr_epi16(112, -74, -38, 0, -18, -94, 112, 0);
  const __m128i round = _mm_set1_epi32(128);
  const __m128i y_offset = _mm_set1_epi32(16);
  const __m128i uv_offset = _mm_set1_epi32(128);
  // 16 columns per step; sums are read through c0 and c1, so any scale factor works.
  for (; x + 16 <= dw; x += 16) {
    __m128i s[8];  // pixel pairs (x + 2k, x + 2k + 1), lanes B G R X as 4-sample means
    for (int k = 0; k < 8; ++k) {
      const size_t p = x + 2 * static_cast<size_t>(k);
      s[k] = _mm_srli_epi16(
          _mm_add_epi16(load_pair(sums, c0[p], c0[p + 1]), load_pair(sums, c1[p], c1[p + 1])), 2);
    }
    __m128i y4[4];
    for (int j = 0; j < 4; ++j) {
      // Y of pixels x + 4j .. x + 4j + 3, in order.
      const __m128i v = pair_sums(_mm_madd_epi16(s[2 * j], y_coef), _mm_madd_epi16(s[2 * j + 1], y_coef));
      y4[j] = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(v, round), 8), y_offset);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_row + x),
                     _mm_packus_epi16(_mm_packs_epi32(y4[0], y4[1]), _mm_packs_epi32(y4[2], y4[3])));
    if (uv_row != nullptr) {
      __m128i uv4[4];
      for (int j = 0; j < 4; ++j) {
        // The even pixel of each pair (x + 4j, then x + 4j + 2) is copied into both halves, giving
        // [U, V, U, V] for those two pixels; four rounds fill the 16 UV bytes of 16 columns.
        const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi64(s[2 * j], s[2 * j]), uv_coef);
        const __m128i b = _mm_madd_epi16(_mm_unpacklo_epi64(s[2 * j + 1], s[2 * j + 1]), uv_coef);
        uv4[j] = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(pair_sums(a, b), round), 8), uv_offset);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(uv_row + x),
                       _mm_packus_epi16(_mm_packs_epi32(uv4[0], uv4[1]), _mm_packs_epi32(uv4[2], uv4[3])));
    }
  }
#endif
  // The tail starts on a multiple of 16, so x % 2 still picks the chroma columns; x ends equal to
  // dw.
  for (; x < dw; ++x) {
    convert_pixel(sums, c0[x], c1[x], y_row + x, (uv_row != nullptr && x % 2 == 0) ? uv_row + x : nullptr);
  }
  return x;
}

#if defined(LF_NV12_AVX2)
// 32 bytes per step, else the same as sum_rows.
__attribute__((target("avx2"))) void sum_rows_avx2(const uint8_t* a, const uint8_t* b, size_t n,
                                                   uint16_t* sums) {
  size_t i = 0;
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 32 <= n; i += 32) {
    // The lane-wise unpack takes bytes 0-7 and 16-23 first; the permute puts them in order.
    const __m256i va = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                                _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i vb = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)),
                                                _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i),
                        _mm256_add_epi16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 16),
                        _mm256_add_epi16(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero)));
  }
  for (; i < n; ++i) sums[i] = static_cast<uint16_t>(a[i] + b[i]);
}

__attribute__((target("avx2"))) inline __m256i pair_sums_avx2(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a);
  const __m256 fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Packs 16 int32 (eight per register, lane-ordered) to 16 bytes in the order low(a), low(b),
// high(a), high(b).
__attribute__((target("avx2"))) inline __m128i pack_bytes_avx2(__m256i a, __m256i b) {
  const __m256i words = _mm256_packs_epi32(a, b);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
}

// BT.601 Y (and, when `uv` is given, U/V) of the 16 averaged pixels in s[0..3], as int32 lanes
// ready for packing.
__attribute__((target("avx2"))) inline void convert16_avx2(const __m256i s[4], __m256i y[2], __m256i* uv) {
  const __m256i y_coef = _mm256_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0);
  const __m256i uv_coef =
      _mm256_setr_epi16(112, -74, -38, 0, -18, -94, 112, 0, 112, -74, -38, 0, -18, -94, 112, 0);
  const __m256i round = _mm256_set1_epi32(128);
  const __m256i y_offset = _mm256_set1_epi32(16);
  const __m256i uv_offset = _mm256_set1_epi32(128);
  for (int j = 0; j < 2; ++j) {
    const __m256i v =
        pair_sums_avx2(_mm256_madd_epi16(s[2 * j], y_coef), _mm256_madd_epi16(s[2 * j + 1], y_coef));
    y[j] = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(v, round), 8), y_offset);
  }
  if (uv == nullptr) return;
  for (int j = 0; j < 2; ++j) {
    const __m256i a = _mm256_madd_epi16(_mm256_unpacklo_epi64(s[2 * j], s[2 * j]), uv_coef);
    const __m256i b = _mm256_madd_epi16(_mm256_unpacklo_epi64(s[2 * j + 1], s[2 * j + 1]), uv_coef);
    uv[j] = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(pair_sums_avx2(a, b), round), 8), uv_offset);
  }
}

// 16 output pixels per step. Register k holds pixels 2k, 2k+1 in its low lane and 8+2k, 9+2k in its
// high lane, so that the lane-wise packing lands every byte in order.
__attribute__((target("avx2"))) size_t convert_row_avx2(const ColumnMaps& m, uint32_t dw, uint8_t* y_row,
                                                        uint8_t* uv_row) {
  const uint16_t* sums = m.sums.data();
  const uint32_t* c0 = m.col0.data();
  const uint32_t* c1 = m.col1.data();
  size_t x = 0;
  for (; x + 16 <= dw; x += 16) {
    __m256i s[4];
    for (int k = 0; k < 4; ++k) {
      const size_t lo = x + 2 * static_cast<size_t>(k);
      const size_t hi = lo + 8;
      // _mm256_set_m128i takes the high lane first, so pixels lo and lo + 1 land in the low lane.
      const __m256i first =
          _mm256_set_m128i(load_pair(sums, c0[hi], c0[hi + 1]), load_pair(sums, c0[lo], c0[lo + 1]));
      const __m256i second =
          _mm256_set_m128i(load_pair(sums, c1[hi], c1[hi + 1]), load_pair(sums, c1[lo], c1[lo + 1]));
      // The four-sample means, as in convert_pixel.
      s[k] = _mm256_srli_epi16(_mm256_add_epi16(first, second), 2);
    }
    __m256i y8[2];
    __m256i uv8[2];
    convert16_avx2(s, y8, uv_row != nullptr ? uv8 : nullptr);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_row + x), pack_bytes_avx2(y8[0], y8[1]));
    if (uv_row != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(uv_row + x), pack_bytes_avx2(uv8[0], uv8[1]));
    }
  }
  for (; x < dw; ++x) {
    convert_pixel(sums, c0[x], c1[x], y_row + x, (uv_row != nullptr && x % 2 == 0) ? uv_row + x : nullptr);
  }
  return x;
}

// Packs 16 int16 pairs given lane-wise as words 0,4,8,12 | 2,6,10,14 and 1,5,... (as the
// same-width loop leaves them, each word one pixel's byte pair) back into order.
__attribute__((target("avx2"))) inline __m128i pack_same_width_avx2(__m256i a, __m256i b) {
  const __m256i words = _mm256_packs_epi32(a, b);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m128i halves = _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  // Interleaving the low eight bytes with the high eight as 16-bit pairs puts 01 beside 23, 45
  // beside 67 and so on, restoring order 0..15.
  return _mm_unpacklo_epi16(halves, _mm_srli_si128(halves, 8));
}

// The same when every output column x averages source columns x and x + 1: the pixels come with
// plain loads. Register k holds pixels 4k .. 4k+3; `sums` has one pixel past the end, a copy of the
// last, so that the last column averages with itself.
__attribute__((target("avx2"))) size_t convert_row_same_width_avx2(const uint16_t* sums, uint32_t dw,
                                                                   uint8_t* y_row, uint8_t* uv_row) {
  size_t x = 0;
  for (; x + 16 <= dw; x += 16) {
    __m256i s[4];
    for (int k = 0; k < 4; ++k) {
      // Each pixel is four uint16 sums, so pixel x + 4k starts at element (x + 4k) * 4; the second
      // load is the same span one pixel to the right.
      const uint16_t* p = sums + (x + 4 * static_cast<size_t>(k)) * 4;
      const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
      s[k] = _mm256_srli_epi16(_mm256_add_epi16(here, right), 2);
    }
    __m256i y8[2];
    __m256i uv8[2];
    convert16_avx2(s, y8, uv_row != nullptr ? uv8 : nullptr);
    // Y bytes come as pixel pairs 01 45 89 12-13 | 23 67 10-11 14-15.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_row + x), pack_same_width_avx2(y8[0], y8[1]));
    if (uv_row != nullptr) {
      // UV pairs of pixels 0 4 8 12 | 2 6 10 14.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(uv_row + x), pack_same_width_avx2(uv8[0], uv8[1]));
    }
  }
  for (; x < dw; ++x) {
    // o + 4 is the next pixel; for the last column it is the copied slot past the end.
    const auto o = static_cast<uint32_t>(x * 4);
    convert_pixel(sums, o, o + 4, y_row + x, (uv_row != nullptr && x % 2 == 0) ? uv_row + x : nullptr);
  }
  return x;
}

// Probed once during static initialisation; the AVX2 functions run only when it is true.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#else
constexpr bool kHasAvx2 = false;
#endif

}  // namespace

// The same clamped pair as convert's column maps, in pixels instead of sum offsets: 3 to 2 gives
// (0, 1) for i = 0 and (2, 2) for i = 1.
std::pair<uint32_t, uint32_t> scaler_source_pair(uint32_t src_size, uint32_t dst_size, uint32_t i) {
  const uint32_t c = map_index(src_size, dst_size, i);
  return {std::min(c, src_size - 1), std::min(c + 1, src_size - 1)};
}

namespace {

void convert(const ScreenImage& src, uint32_t dst_width, uint32_t dst_height, std::vector<uint8_t>& out,
             bool use_avx2) {
  // Invalid input leaves the black picture in out and does nothing more.
  if (!prepare_output(valid_input(src, dst_width, dst_height), dst_width, dst_height, out)) return;
  const uint32_t src_width = src.width;
  const uint32_t src_height = src.height;
  ColumnMaps& m = t_maps;
  // The maps depend only on the two widths, so frames of one size reuse them; the sums buffer is
  // resized with them.
  if (m.src_width != src_width || m.dst_width != dst_width) {
    m.col0.resize(dst_width);
    m.col1.resize(dst_width);
    for (uint32_t x = 0; x < dst_width; ++x) {
      const uint32_t c = map_index(src_width, dst_width, x);
      m.col0[x] = std::min(c, src_width - 1) * 4;
      m.col1[x] = std::min(c + 1, src_width - 1) * 4;
    }
    // Four extra lanes hold the copy of the last pixel that the same-width path reads.
    m.sums.resize(size_t{src_width} * 4 + 4);
    m.src_width = src_width;
    m.dst_width = dst_width;
  }
  const size_t row_bytes = size_t{src_width} * 4;
  uint8_t* y_plane = out.data();
  uint8_t* uv_plane = out.data() + size_t{dst_width} * dst_height;
  for (uint32_t y = 0; y < dst_height; ++y) {
    // Rows pair up the same way as columns, clamped at the bottom edge.
    const uint32_t r = map_index(src_height, dst_height, y);
    const uint32_t row0 = std::min(r, src_height - 1);
    const uint32_t row1 = std::min(r + 1, src_height - 1);
    const uint8_t* a = src.pixels + row0 * src.stride;
    const uint8_t* b = src.pixels + row1 * src.stride;
    uint8_t* y_row = y_plane + size_t{y} * dst_width;
    // Only even output rows write chroma, into UV row y / 2; odd rows pass null and write Y alone.
    uint8_t* uv_row = (y % 2 == 0) ? uv_plane + size_t{y / 2} * dst_width : nullptr;
#if defined(LF_NV12_AVX2)
    if (use_avx2) {
      sum_rows_avx2(a, b, row_bytes, m.sums.data());
      if (src_width == dst_width) {
        // Copies the last pixel's four sums past the end so that column dw - 1 averages with
        // itself, matching the clamped maps.
        std::copy_n(m.sums.data() + row_bytes - 4, 4, m.sums.data() + row_bytes);
        convert_row_same_width_avx2(m.sums.data(), dst_width, y_row, uv_row);
      } else {
        convert_row_avx2(m, dst_width, y_row, uv_row);
      }
      continue;
    }
#else
    (void)use_avx2;
#endif
    sum_rows(a, b, row_bytes, m.sums.data());
    convert_row(m, dst_width, y_row, uv_row);
  }
}

// A view of a picture with no gap between rows; one without pixels when the bytes are too few.
ScreenImage tight(std::span<const uint8_t> src, uint32_t width, uint32_t height) {
  if (width == 0 || src.size() / 4 / width < height) return ScreenImage{};
  return ScreenImage{src.data(), width, height, size_t{width} * 4};
}

}  // namespace

void bgra_to_nv12(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height, uint32_t dst_width,
                  uint32_t dst_height, std::vector<uint8_t>& out) {
  convert(tight(src, src_width, src_height), dst_width, dst_height, out, kHasAvx2);
}

void bgra_to_nv12(const ScreenImage& src, uint32_t dst_width, uint32_t dst_height,
                  std::vector<uint8_t>& out) {
  convert(src, dst_width, dst_height, out, kHasAvx2);
}

// Skips the AVX2 path whatever the processor supports.
void bgra_to_nv12_baseline(const ScreenImage& src, uint32_t dst_width, uint32_t dst_height,
                           std::vector<uint8_t>& out) {
  convert(src, dst_width, dst_height, out, false);
}

void bgra_to_nv12_reference(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                            uint32_t dst_width, uint32_t dst_height, std::vector<uint8_t>& out) {
  // The same checks and black fallback as the fast path.
  if (!prepare_output(valid_input(src, src_width, src_height, dst_width, dst_height), dst_width, dst_height,
                      out)) {
    return;
  }
  // Column indices in pixels; src has no row gap, so pixel (row, col) starts at byte (row *
  // src_width + col) * 4.
  std::vector<uint32_t> col0(dst_width);
  std::vector<uint32_t> col1(dst_width);
  for (uint32_t x = 0; x < dst_width; ++x) {
    const uint32_t c = map_index(src_width, dst_width, x);
    col0[x] = std::min(c, src_width - 1);
    col1[x] = std::min(c + 1, src_width - 1);
  }
  const size_t luma = size_t{dst_width} * dst_height;
  for (uint32_t y = 0; y < dst_height; ++y) {
    const uint32_t r = map_index(src_height, dst_height, y);
    const size_t row0 = std::min(r, src_height - 1);
    const size_t row1 = std::min(r + 1, src_height - 1);
    for (uint32_t x = 0; x < dst_width; ++x) {
      const uint8_t* p[4] = {&src[(row0 * src_width + col0[x]) * 4], &src[(row0 * src_width + col1[x]) * 4],
                             &src[(row1 * src_width + col0[x]) * 4], &src[(row1 * src_width + col1[x]) * 4]};
      const int b = (p[0][0] + p[1][0] + p[2][0] + p[3][0]) >> 2;
      const int g = (p[0][1] + p[1][1] + p[2][1] + p[3][1]) >> 2;
      const int r8 = (p[0][2] + p[1][2] + p[2][2] + p[3][2]) >> 2;
      out[size_t{y} * dst_width + x] = luma_of(r8, g, b);
      // Chroma comes from the top-left pixel of each 2 x 2 output block, as on the fast path.
      if (x % 2 == 0 && y % 2 == 0) {
        const size_t uv = luma + size_t{y / 2} * dst_width + x;
        out[uv] = u_of(r8, g, b);
        out[uv + 1] = v_of(r8, g, b);
      }
    }
  }
}

}  // namespace lf
