/*
 * Resamples in a single soxr call into a buffer sized beforehand, whose length caps the output and
 * is also the length returned.
 */
#include <soxr.h>

#include <algorithm>
#include <string>

#include "platform/audio_resampler.h"

namespace voxtari::platform {

Result<std::vector<int16_t>> resample_band_limited(std::span<const int16_t> samples,
                                                   uint32_t from_rate, uint32_t to_rate) {
  const uint64_t n = samples.size();
  // Adding half the divisor rounds to nearest: 5 samples from 48000 to 16000 Hz give 104000 /
  // 48000 = 2. The 64-bit `n` keeps the product from wrapping at 32 bits, and `from_rate` must not
  // be zero.
  const size_t expected = static_cast<size_t>((n * to_rate + from_rate / 2) / from_rate);
  std::vector<int16_t> out(expected);
  if (samples.empty() || expected == 0) return out;

  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  size_t produced = 0;
  soxr_error_t error = soxr_oneshot(from_rate, to_rate, 1, samples.data(), samples.size(), nullptr,
                                    out.data(), out.size(), &produced, &io, &quality, nullptr);
  if (error) return failure(std::string("resampling failed: ") + error);
  // The resampler's flush may fall a sample short of the rounded length; the
  // missing end is silence.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(produced), out.end(), int16_t{0});
  return out;
}

}  // namespace voxtari::platform
