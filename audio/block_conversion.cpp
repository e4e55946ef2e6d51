#include "audio/block_conversion.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace voxtari::audio {
namespace {

inline int16_t to_pcm16(float value) {
  float scaled = value * 32767.0f;
  if (scaled != scaled) return 0;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(scaled);
}

// This runs for every block the microphone delivers, so the common layouts
// (one and two channels) convert several frames at a time, with the widest
// vectors the processor has (checked at run time: the build targets plain
// x86-64); the results are identical to the scalar form. Each path converts
// whole groups of frames and says how many; a narrower one finishes.
//
// Two identities keep the vector forms short: a mean of two is one
// multiplication by 16383.5 (the halving is exact, so the product rounds the
// same), and above the 16-bit range only positive values and NaN need work
// before the conversion: the rest converts to INT32_MIN at worst, which the
// saturation to 16 bits makes -32768.
#if defined(__SSE2__)
inline __m128 clamp_scaled(__m128 value) {
  const __m128 scaled = _mm_mul_ps(value, _mm_set1_ps(32767.0f));
  const __m128 not_nan = _mm_cmpord_ps(scaled, scaled);
  const __m128 clamped =
      _mm_max_ps(_mm_min_ps(scaled, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
  return _mm_and_ps(clamped, not_nan);
}

inline void store8(int16_t* out, __m128 low, __m128 high) {
  const __m128i packed =
      _mm_packs_epi32(_mm_cvttps_epi32(clamp_scaled(low)), _mm_cvttps_epi32(clamp_scaled(high)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

size_t convert_mono_sse2(const float* in, size_t frames, int16_t* out) {
  size_t f = 0;
  for (; f + 8 <= frames; f += 8) store8(out + f, _mm_loadu_ps(in + f), _mm_loadu_ps(in + f + 4));
  return f;
}

inline __m128 stereo_means(const float* in) {
  const __m128 a = _mm_loadu_ps(in);      // l0 r0 l1 r1
  const __m128 b = _mm_loadu_ps(in + 4);  // l2 r2 l3 r3
  const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_mul_ps(_mm_add_ps(left, right), _mm_set1_ps(0.5f));
}

size_t convert_stereo_sse2(const float* in, size_t frames, int16_t* out) {
  size_t f = 0;
  for (; f + 8 <= frames; f += 8)
    store8(out + f, stereo_means(in + 2 * f), stereo_means(in + 2 * f + 8));
  return f;
}
#endif

#if defined(__x86_64__)
#define VOXTARI_AVX2 __attribute__((target("avx2")))
#define VOXTARI_AVX512 __attribute__((target("avx512f,avx512bw")))

VOXTARI_AVX2 inline __m256i to_int32_avx2(__m256 value, __m256 scale) {
  const __m256 scaled = _mm256_mul_ps(value, scale);
  const __m256 not_nan = _mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q);
  const __m256 capped = _mm256_min_ps(scaled, _mm256_set1_ps(32767.0f));
  return _mm256_cvttps_epi32(_mm256_and_ps(capped, not_nan));
}

// Packs two vectors of eight 32-bit values into sixteen samples; `order`
// puts back in place the 32-bit pairs that the pack interleaves by lane.
VOXTARI_AVX2 inline void store16_avx2(int16_t* out, __m256i low, __m256i high, __m256i order) {
  const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packs_epi32(low, high), order);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
}

VOXTARI_AVX2 size_t convert_mono_avx2(const float* in, size_t frames, int16_t* out) {
  const __m256 scale = _mm256_set1_ps(32767.0f);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  size_t f = 0;
  for (; f + 16 <= frames; f += 16)
    store16_avx2(out + f, to_int32_avx2(_mm256_loadu_ps(in + f), scale),
                 to_int32_avx2(_mm256_loadu_ps(in + f + 8), scale), order);
  return f;
}

// Eight stereo frames, mixed and scaled, as frames 0 1 4 5 2 3 6 7.
VOXTARI_AVX2 inline __m256i stereo_to_int32_avx2(const float* in, __m256 scale) {
  const __m256 a = _mm256_loadu_ps(in);      // l0 r0 l1 r1 | l2 r2 l3 r3
  const __m256 b = _mm256_loadu_ps(in + 8);  // l4 r4 l5 r5 | l6 r6 l7 r7
  const __m256 left = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 right = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  return to_int32_avx2(_mm256_add_ps(left, right), scale);
}

VOXTARI_AVX2 size_t convert_stereo_avx2(const float* in, size_t frames, int16_t* out) {
  const __m256 scale = _mm256_set1_ps(16383.5f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t f = 0;
  for (; f + 16 <= frames; f += 16)
    store16_avx2(out + f, stereo_to_int32_avx2(in + 2 * f, scale),
                 stereo_to_int32_avx2(in + 2 * f + 16, scale), order);
  return f;
}

// Sixteen values scaled to whole numbers: NaN lanes are zeroed under a
// mask; what lies above the 16-bit range is capped here and what lies below
// saturates in the narrowing. (The zero-masking forms throughout also keep
// GCC 12's headers from warning about their undefined pass-through values.)
VOXTARI_AVX512 inline __m512i to_int32_avx512(__m512 value, __m512 scale) {
  const __m512 scaled = _mm512_mul_ps(value, scale);
  const __mmask16 not_nan = _mm512_cmp_ps_mask(scaled, scaled, _CMP_ORD_Q);
  const __m512 capped = _mm512_maskz_min_ps(not_nan, scaled, _mm512_set1_ps(32767.0f));
  return _mm512_maskz_cvttps_epi32(not_nan, capped);
}

// Thirty-two whole numbers to samples with one saturating pack, whose
// 128-bit lanes interleave the two halves; one permute of 64-bit pieces puts
// them back in order. Narrowing each half on its own takes twice the shuffle
// port's time, which bounds this loop.
VOXTARI_AVX512 inline void store32_avx512(int16_t* out, __m512i low, __m512i high) {
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  const __m512i packed = _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packs_epi32(low, high));
  _mm512_storeu_si512(out, packed);
}

VOXTARI_AVX512 size_t convert_mono_avx512(const float* in, size_t frames, int16_t* out) {
  const __m512 scale = _mm512_set1_ps(32767.0f);
  size_t f = 0;
  for (; f + 32 <= frames; f += 32)
    store32_avx512(out + f, to_int32_avx512(_mm512_loadu_ps(in + f), scale),
                   to_int32_avx512(_mm512_loadu_ps(in + f + 16), scale));
  return f;
}

// Sixteen stereo frames, summed; the scale then halves them.
VOXTARI_AVX512 inline __m512 stereo_sums_avx512(const float* in, __m512i lefts, __m512i rights) {
  const __m512 a = _mm512_loadu_ps(in);
  const __m512 b = _mm512_loadu_ps(in + 16);
  return _mm512_add_ps(_mm512_permutex2var_ps(a, lefts, b), _mm512_permutex2var_ps(a, rights, b));
}

VOXTARI_AVX512 size_t convert_stereo_avx512(const float* in, size_t frames, int16_t* out) {
  const __m512 scale = _mm512_set1_ps(16383.5f);
  const __m512i lefts =
      _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i rights = _mm512_add_epi32(lefts, _mm512_set1_epi32(1));
  size_t f = 0;
  for (; f + 32 <= frames; f += 32)
    store32_avx512(out + f, to_int32_avx512(stereo_sums_avx512(in + 2 * f, lefts, rights), scale),
                   to_int32_avx512(stereo_sums_avx512(in + 2 * f + 32, lefts, rights), scale));
  return f;
}

VectorPath widest_present() {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
    return VectorPath::avx512;
  if (__builtin_cpu_supports("avx2")) return VectorPath::avx2;
  return VectorPath::sse2;
}
#else
VectorPath widest_present() {
#if defined(__SSE2__)
  return VectorPath::sse2;
#else
  return VectorPath::scalar;
#endif
}
#endif

// Whole groups of frames converted by `path` and the narrower ones; the
// caller finishes the rest frame by frame.
size_t convert_vectors(const float* in, size_t frames, unsigned channels, int16_t* out,
                       VectorPath path) {
  if (channels != 1 && channels != 2) return 0;
  const bool mono = channels == 1;
  size_t f = 0;
  auto run = [&](size_t (*mono_path)(const float*, size_t, int16_t*),
                 size_t (*stereo_path)(const float*, size_t, int16_t*)) {
    f += (mono ? mono_path : stereo_path)(in + channels * f, frames - f, out + f);
  };
#if defined(__x86_64__)
  if (path >= VectorPath::avx512) run(convert_mono_avx512, convert_stereo_avx512);
  if (path >= VectorPath::avx2) run(convert_mono_avx2, convert_stereo_avx2);
#endif
#if defined(__SSE2__)
  if (path >= VectorPath::sse2) run(convert_mono_sse2, convert_stereo_sse2);
#endif
  (void)run;
  (void)path;
  return f;
}

}  // namespace

VectorPath widest_vector_path() {
  static const VectorPath widest = widest_present();
  return widest;
}

size_t converted_length(size_t interleaved_samples, unsigned channels) {
  if (channels == 0) return 0;
  return interleaved_samples / channels + (interleaved_samples % channels ? 1 : 0);
}

void convert_block_into(std::span<const float> interleaved, unsigned channels, int16_t* out,
                        VectorPath path) {
  if (channels == 0) return;
  const float* in = interleaved.data();
  const size_t full = interleaved.size() / channels;
  const size_t rest = interleaved.size() % channels;

  size_t frame = convert_vectors(in, full, channels, out, std::min(path, widest_vector_path()));
  for (; frame < full; ++frame) {
    float sum = 0.0f;
    for (unsigned c = 0; c < channels; ++c) sum += in[frame * channels + c];
    out[frame] = to_pcm16(sum / static_cast<float>(channels));
  }
  if (rest) {
    // A short last frame is the mean of the samples it has.
    float sum = 0.0f;
    for (size_t i = full * channels; i < interleaved.size(); ++i) sum += in[i];
    out[full] = to_pcm16(sum / static_cast<float>(rest));
  }
}

void convert_block_into(std::span<const float> interleaved, unsigned channels, int16_t* out) {
  convert_block_into(interleaved, channels, out, widest_vector_path());
}

std::vector<int16_t> convert_block(std::span<const float> interleaved, unsigned channels) {
  std::vector<int16_t> out(converted_length(interleaved.size(), channels));
  convert_block_into(interleaved, channels, out.data());
  return out;
}

}  // namespace voxtari::audio
