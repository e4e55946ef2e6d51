#include "pipeline/audio_levels.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace voxtari::pipeline {
namespace {

struct Partial {
  int min = 0;
  int max = 0;
  int64_t sum = 0;
};

// Runs over whole recordings (minutes of audio) on the stop path, so the
// vector form reads the samples once: 16-bit minimum and maximum lanes give
// the largest magnitude without overflowing on -32768, and multiplying each
// sample by its sign with pmaddwd sums magnitudes in 32-bit lanes.
#if defined(__SSE2__)
size_t measure_simd(const int16_t* in, size_t n, Partial& p) {
  __m128i min = _mm_setzero_si128(), max = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  size_t i = 0;
  while (i + 8 <= n) {
    // Each 32-bit lane gains at most 2 * 32768 a step; 16383 steps stay
    // below 2^31.
    __m128i lanes = _mm_setzero_si128();
    for (size_t steps = 0; steps < 16383 && i + 8 <= n; ++steps, i += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      min = _mm_min_epi16(min, x);
      max = _mm_max_epi16(max, x);
      const __m128i sign = _mm_or_si128(_mm_srai_epi16(x, 15), one);
      lanes = _mm_add_epi32(lanes, _mm_madd_epi16(x, sign));
    }
    alignas(16) int32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lanes);
    p.sum += int64_t{l[0]} + l[1] + l[2] + l[3];
  }
  alignas(16) int16_t lo[8], hi[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lo), min);
  _mm_store_si128(reinterpret_cast<__m128i*>(hi), max);
  for (int k = 0; k < 8; ++k) {
    p.min = std::min<int>(p.min, lo[k]);
    p.max = std::max<int>(p.max, hi[k]);
  }
  return i;
}
#else
size_t measure_simd(const int16_t*, size_t, Partial&) {
  return 0;
}
#endif

}  // namespace

AudioLevels measure_levels(std::span<const int16_t> samples) {
  if (samples.empty()) return {0, 0};
  Partial p;
  for (size_t i = measure_simd(samples.data(), samples.size(), p); i < samples.size(); ++i) {
    p.min = std::min<int>(p.min, samples[i]);
    p.max = std::max<int>(p.max, samples[i]);
    p.sum += std::abs(static_cast<int>(samples[i]));
  }
  const int magnitude = std::max(p.max, -p.min);
  return {static_cast<int16_t>(std::min(magnitude, 32767)),
          static_cast<int32_t>(p.sum / static_cast<int64_t>(samples.size()))};
}

}  // namespace voxtari::pipeline
