#include "audio/block_conversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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
// (one and two channels) convert eight frames at a time where the processor
// allows; the results are identical to the scalar form.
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

// Frames converted by the vector path; the caller finishes the rest.
size_t convert_mono_simd(const float* in, size_t frames, int16_t* out) {
  size_t f = 0;
  for (; f + 8 <= frames; f += 8) store8(out + f, _mm_loadu_ps(in + f), _mm_loadu_ps(in + f + 4));
  return f;
}

inline __m128 stereo_means(const float* in) {
  const __m128 a = _mm_loadu_ps(in);      // l0 r0 l1 r1
  const __m128 b = _mm_loadu_ps(in + 4);  // l2 r2 l3 r3
  const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  // Halving is exact in binary, so it equals the division by two.
  return _mm_mul_ps(_mm_add_ps(left, right), _mm_set1_ps(0.5f));
}

size_t convert_stereo_simd(const float* in, size_t frames, int16_t* out) {
  size_t f = 0;
  for (; f + 8 <= frames; f += 8)
    store8(out + f, stereo_means(in + 2 * f), stereo_means(in + 2 * f + 8));
  return f;
}
#else
size_t convert_mono_simd(const float*, size_t, int16_t*) {
  return 0;
}
size_t convert_stereo_simd(const float*, size_t, int16_t*) {
  return 0;
}
#endif

}  // namespace

std::vector<int16_t> convert_block(std::span<const float> interleaved, unsigned channels) {
  if (channels == 0) return {};
  const float* in = interleaved.data();
  const size_t full = interleaved.size() / channels;
  const size_t rest = interleaved.size() % channels;
  std::vector<int16_t> out(full + (rest ? 1 : 0));

  size_t frame = 0;
  if (channels == 1) frame = convert_mono_simd(in, full, out.data());
  if (channels == 2) frame = convert_stereo_simd(in, full, out.data());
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
  return out;
}

}  // namespace voxtari::audio
