#include "screen/area_scale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LF_AREA_AVX2 1
#endif

namespace lf {
namespace {

// Row weights sum to 2^14 (each fits a signed 16-bit lane) and are summed in 32 bits; each summed
// row is then brought to 7 fraction bits, so that it fits a signed 16-bit lane (255 * 128), for
// column weights that sum to 2^14.
constexpr uint32_t kRowTotal = 1u << 14;
constexpr uint32_t kColumnTotal = 1u << 14;
constexpr int kRowReduce = 7;
constexpr int kShift = 21;  // 14 - 7 + 14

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

// The column weights two by two, packed as int16 pairs (w[k] | w[k + 1] << 16) for a multiply-add of
// two neighbouring source pixels. Every column gets the same number of pairs (`count`, missing ones
// zero) so that the loop has no branch; columns x and x + 1 (x even) are interleaved pair by pair.
struct PairedTaps {
  uint32_t count = 0;
  std::vector<uint32_t> packed;

  uint32_t at(uint32_t x, uint32_t j) const { return packed[(x / 2) * count * 2 + j * 2 + x % 2]; }
};

void pair_taps(const Taps& taps, PairedTaps& pairs) {
  const auto n = static_cast<uint32_t>(taps.first.size());
  uint32_t most = 0;
  for (uint32_t x = 0; x < n; ++x) most = std::max(most, taps.offset[x + 1] - taps.offset[x]);
  pairs.count = (most + 1) / 2;
  pairs.packed.assign(size_t{(n + 1) / 2} * pairs.count * 2, 0);
  for (uint32_t x = 0; x < n; ++x) {
    for (uint32_t k = taps.offset[x], j = 0; k < taps.offset[x + 1]; k += 2, ++j) {
      const uint32_t second = k + 1 < taps.offset[x + 1] ? taps.weight[k + 1] : 0;
      pairs.packed[(x / 2) * pairs.count * 2 + j * 2 + x % 2] = taps.weight[k] | (second << 16);
    }
  }
}

struct Scratch {
  uint32_t src_width = 0, src_height = 0, dst_width = 0, dst_height = 0;
  Taps columns;
  PairedTaps column_pairs;
  Taps rows;
  std::vector<uint32_t> acc;  // one weighted sum of source rows, a lane per byte
  std::vector<int16_t> row;   // the same, reduced to 16 bits
};

thread_local Scratch t_scratch;

void accumulate_row(const uint8_t* src, uint16_t weight, size_t n, uint32_t* acc, bool first) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weight));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i halves[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
    for (int h = 0; h < 2; ++h) {
      // 16 x 16 -> 32-bit products from the low and high halves.
      const __m128i lo = _mm_mullo_epi16(halves[h], w);
      const __m128i hi = _mm_mulhi_epu16(halves[h], w);
      __m128i p0 = _mm_unpacklo_epi16(lo, hi);
      __m128i p1 = _mm_unpackhi_epi16(lo, hi);
      auto* out = reinterpret_cast<__m128i*>(acc + i + 8 * static_cast<size_t>(h));
      if (!first) {
        p0 = _mm_add_epi32(p0, _mm_loadu_si128(out));
        p1 = _mm_add_epi32(p1, _mm_loadu_si128(out + 1));
      }
      _mm_storeu_si128(out, p0);
      _mm_storeu_si128(out + 1, p1);
    }
  }
#endif
  for (; i < n; ++i) acc[i] = (first ? 0 : acc[i]) + uint32_t{src[i]} * weight;
}

void reduce_row(const uint32_t* acc, size_t n, int16_t* row) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i round = _mm_set1_epi32(1 << (kRowReduce - 1));
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + 4));
    const __m128i ra = _mm_srli_epi32(_mm_add_epi32(a, round), kRowReduce);
    const __m128i rb = _mm_srli_epi32(_mm_add_epi32(b, round), kRowReduce);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packs_epi32(ra, rb));
  }
#endif
  for (; i < n; ++i) row[i] = static_cast<int16_t>((acc[i] + (1u << (kRowReduce - 1))) >> kRowReduce);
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

#if defined(LF_AREA_AVX2)
// All source rows of one output row at once, 32 bytes at a time, straight to 16 bits.
__attribute__((target("avx2"))) void weigh_rows_avx2(const uint8_t* src, size_t stride, uint32_t first,
                                                     const uint16_t* weight, uint32_t n, size_t bytes,
                                                     int16_t* row) {
  const __m256i round = _mm256_set1_epi32(1 << (kRowReduce - 1));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    // Two source rows per multiply-add: their bytes side by side against their two weights.
    for (uint32_t k = 0; k < n; k += 2) {
      const uint8_t* p = src + (first + k) * stride + i;
      const bool pair = k + 1 < n;
      const uint8_t* q = pair ? p + stride : p;
      const uint32_t w2 = weight[k] | (pair ? uint32_t{weight[k + 1]} << 16 : 0);
      const __m256i w = _mm256_set1_epi32(static_cast<int>(w2));
      for (int h = 0; h < 2; ++h) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * h)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * h)));
        acc[2 * h] = _mm256_add_epi32(acc[2 * h], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
        acc[2 * h + 1] = _mm256_add_epi32(acc[2 * h + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
      }
    }
    for (int h = 0; h < 2; ++h) {
      // The lane-wise pack puts back the order that the lane-wise unpack took apart.
      const __m256i a = _mm256_srli_epi32(_mm256_add_epi32(acc[2 * h], round), kRowReduce);
      const __m256i b = _mm256_srli_epi32(_mm256_add_epi32(acc[2 * h + 1], round), kRowReduce);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i + 16 * h), _mm256_packs_epi32(a, b));
    }
  }
  for (; i < bytes; ++i) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) sum += uint32_t{src[(first + k) * stride + i]} * weight[k];
    row[i] = static_cast<int16_t>((sum + (1u << (kRowReduce - 1))) >> kRowReduce);
  }
}

__attribute__((target("avx2"))) void shrink_row_avx2(const Taps& columns, const PairedTaps& pairs,
                                                     const int16_t* row, uint32_t dst_width, uint8_t* out) {
  // [a.c0 b.c0 a.c1 b.c1 ...] from two pixels a, b of four 16-bit channels, in each lane.
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                              9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i round = _mm256_set1_epi32(1 << (kShift - 1));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const uint32_t m = pairs.count;
  const uint32_t* first = columns.first.data();
  uint32_t x = 0;
  for (; x + 4 <= dst_width; x += 4) {
    __m256i sum[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int h = 0; h < 2; ++h) {
      // Pixel x + 2h in the low lane, x + 2h + 1 in the high lane.
      const int16_t* lo = row + size_t{first[x + 2 * h]} * 4;
      const int16_t* hi = row + size_t{first[x + 2 * h + 1]} * 4;
      const uint32_t* w = pairs.packed.data() + size_t{(x + 2 * h) / 2} * m * 2;
      for (uint32_t j = 0; j < m; ++j) {
        const __m256i two = _mm256_shuffle_epi8(
            _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + 8 * j)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + 8 * j))),
            interleave);
        const __m256i weights = _mm256_permutevar8x32_epi32(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 2 * j))), spread);
        sum[h] = _mm256_add_epi32(sum[h], _mm256_madd_epi16(two, weights));
      }
      sum[h] = _mm256_srli_epi32(_mm256_add_epi32(sum[h], round), kShift);
    }
    // Lanes hold (x, x+2) and (x+1, x+3) after packing; the permute restores x .. x+3.
    const __m256i words = _mm256_packs_epi32(sum[0], sum[1]);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{x} * 4), _mm256_castsi256_si128(bytes));
  }
  const __m128i interleave1 = _mm256_castsi256_si128(interleave);
  const __m128i zero = _mm_setzero_si128();
  for (; x < dst_width; ++x) {
    const int16_t* p = row + size_t{first[x]} * 4;
    __m128i sum = zero;
    for (uint32_t j = 0; j < m; ++j) {
      const __m128i two =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * j)), interleave1);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(two, _mm_set1_epi32(static_cast<int>(pairs.at(x, j)))));
    }
    sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm256_castsi256_si128(round)), kShift);
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, zero), zero));
    std::memcpy(out + size_t{x} * 4, &packed, 4);
  }
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

void scale(const uint8_t* src, uint32_t src_width, uint32_t src_height, size_t src_stride, uint8_t* dst,
           uint32_t dst_width, uint32_t dst_height, bool use_avx2) {
  const size_t out_stride = size_t{dst_width} * 4;
  if (dst_width == src_width && dst_height == src_height) {
    for (uint32_t y = 0; y < src_height; ++y)
      std::memcpy(dst + y * out_stride, src + y * src_stride, out_stride);
    return;
  }
  Scratch& s = t_scratch;
  if (s.src_width != src_width || s.dst_width != dst_width) {
    build_taps(src_width, dst_width, kColumnTotal, s.columns);
    pair_taps(s.columns, s.column_pairs);
    s.acc.resize(size_t{src_width} * 4);
    // Padded pairs may reach past the last pixel, with weight 0: give them zeros to read.
    s.row.assign(size_t{src_width} * 4 + size_t{s.column_pairs.count} * 8, 0);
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
#if defined(LF_AREA_AVX2)
    if (use_avx2) {
      weigh_rows_avx2(src, src_stride, first, s.rows.weight.data() + s.rows.offset[y], n, row_bytes,
                      s.row.data());
      shrink_row_avx2(s.columns, s.column_pairs, s.row.data(), dst_width, dst + y * out_stride);
      continue;
    }
#else
    (void)use_avx2;
#endif
    for (uint32_t k = 0; k < n; ++k) {
      accumulate_row(src + (first + k) * src_stride, s.rows.weight[s.rows.offset[y] + k], row_bytes,
                     s.acc.data(), k == 0);
    }
    reduce_row(s.acc.data(), row_bytes, s.row.data());
    shrink_row(s.columns, s.row.data(), dst_width, dst + y * out_stride);
  }
}

}  // namespace

void area_scale(const uint8_t* src, uint32_t src_width, uint32_t src_height, size_t src_stride, uint8_t* dst,
                uint32_t dst_width, uint32_t dst_height) {
#if defined(LF_AREA_AVX2)
  scale(src, src_width, src_height, src_stride, dst, dst_width, dst_height, kHasAvx2);
#else
  scale(src, src_width, src_height, src_stride, dst, dst_width, dst_height, false);
#endif
}

void area_scale_baseline(const uint8_t* src, uint32_t src_width, uint32_t src_height, size_t src_stride,
                         uint8_t* dst, uint32_t dst_width, uint32_t dst_height) {
  scale(src, src_width, src_height, src_stride, dst, dst_width, dst_height, false);
}

}  // namespace lf
