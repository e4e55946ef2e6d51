/*
 * Brings a recording to the target rate by one of three routes: a plain copy, decimation or the
 * platform's band-limited resampler. The range check comes first, so none of them sees a rate
 * outside the limits.
 */
#include "pipeline/resample.h"

#include <string>

#include "platform/audio_resampler.h"

namespace voxtari::pipeline {
namespace {

template <uint32_t kStep>
void keep_every(const int16_t* in, size_t count, int16_t* out) {
  for (size_t j = 0; j < count; ++j) out[j] = in[j * kStep];
}

std::vector<int16_t> decimate(std::span<const int16_t> samples, uint32_t step) {
  // Rounds up so that a trailing partial group still yields its first sample: 100 samples at step
  // 3 give 34, the last read from index 99.
  std::vector<int16_t> out((samples.size() + step - 1) / step);
  // A fixed stride lets the compiler unroll and schedule the gather; 48 and
  // 96 kHz are what most microphones deliver.
  switch (step) {
    case 2:
      keep_every<2>(samples.data(), out.size(), out.data());
      break;
    case 3:
      keep_every<3>(samples.data(), out.size(), out.data());
      break;
    case 6:
      keep_every<6>(samples.data(), out.size(), out.data());
      break;
    default:
      for (size_t j = 0; j < out.size(); ++j) out[j] = samples[j * step];
  }
  return out;
}

}  // namespace

Result<std::vector<int16_t>> resample_audio(std::span<const int16_t> samples,
                                            uint32_t device_rate) {
  if (device_rate < kLowestRate || device_rate > kHighestRate)
    return failure("unsupported sample rate: " + std::to_string(device_rate) + " Hz");
  if (device_rate == kTargetRate) return std::vector<int16_t>(samples.begin(), samples.end());
  // Here the step is 2 to 24; 8000 and 44100 leave a remainder and go to the resampler.
  if (device_rate % kTargetRate == 0) return decimate(samples, device_rate / kTargetRate);
  return platform::resample_band_limited(samples, device_rate, kTargetRate);
}

}  // namespace voxtari::pipeline
