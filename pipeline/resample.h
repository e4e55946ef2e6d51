#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace voxtari::pipeline {

inline constexpr uint32_t kTargetRate = 16000;
// The rates that capture devices and sound files really use; outside them
// a rate is a broken header, and resampling it could take gigabytes.
inline constexpr uint32_t kLowestRate = 8000;
inline constexpr uint32_t kHighestRate = 384000;

// Brings one channel of samples from `device_rate` to 16000 Hz. 16000 Hz is
// copied; whole multiples of 16000 keep every k-th sample (k = rate / 16000,
// no filtering), so 100 samples at 48000 Hz give 34. Every other rate goes
// through a high-quality band-limited resampler and gives round(n * 16000 /
// rate) samples. A rate outside kLowestRate..kHighestRate is an error.
//
// Thread safety: pure.
Result<std::vector<int16_t>> resample_audio(std::span<const int16_t> samples, uint32_t device_rate);

}  // namespace voxtari::pipeline
