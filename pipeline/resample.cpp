#include "pipeline/resample.h"

#include <soxr.h>

#include <algorithm>
#include <string>

namespace voxtari::pipeline {
namespace {

template <uint32_t kStep>
void keep_every(const int16_t* in, size_t count, int16_t* out) {
  for (size_t j = 0; j < count; ++j) out[j] = in[j * kStep];
}

std::vector<int16_t> decimate(std::span<const int16_t> samples, uint32_t step) {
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

Result<std::vector<int16_t>> band_limited(std::span<const int16_t> samples, uint32_t rate) {
  const uint64_t n = samples.size();
  const size_t expected = static_cast<size_t>((n * kTargetRate + rate / 2) / rate);
  std::vector<int16_t> out(expected);
  if (samples.empty() || expected == 0) return out;

  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  size_t produced = 0;
  soxr_error_t error = soxr_oneshot(rate, kTargetRate, 1, samples.data(), samples.size(), nullptr,
                                    out.data(), out.size(), &produced, &io, &quality, nullptr);
  if (error) return failure(std::string("resampling failed: ") + error);
  // The resampler's flush may fall a sample short of the rounded length; the
  // missing end is silence.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(produced), out.end(), int16_t{0});
  return out;
}

}  // namespace

Result<std::vector<int16_t>> resample_audio(std::span<const int16_t> samples,
                                            uint32_t device_rate) {
  if (device_rate < kLowestRate || device_rate > kHighestRate)
    return failure("unsupported sample rate: " + std::to_string(device_rate) + " Hz");
  if (device_rate == kTargetRate) return std::vector<int16_t>(samples.begin(), samples.end());
  if (device_rate % kTargetRate == 0) return decimate(samples, device_rate / kTargetRate);
  return band_limited(samples, device_rate);
}

}  // namespace voxtari::pipeline
