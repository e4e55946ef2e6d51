#include "pipeline/resample.h"

#include <soxr.h>

#include <algorithm>
#include <string>

namespace voxtari::pipeline {
namespace {

std::vector<int16_t> decimate(std::span<const int16_t> samples, uint32_t step) {
  std::vector<int16_t> out((samples.size() + step - 1) / step);
  for (size_t i = 0, j = 0; j < out.size(); i += step, ++j) out[j] = samples[i];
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
  if (device_rate == 0) return failure("unsupported sample rate: 0 Hz");
  if (device_rate == kTargetRate) return std::vector<int16_t>(samples.begin(), samples.end());
  if (device_rate % kTargetRate == 0) return decimate(samples, device_rate / kTargetRate);
  return band_limited(samples, device_rate);
}

}  // namespace voxtari::pipeline
