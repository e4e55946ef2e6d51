#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voxtari::audio {

// Mixes an interleaved float block down to one channel of signed 16-bit
// samples: each frame (a shorter last frame counts too) becomes the mean of
// its samples, summed in order in a float; the value is scaled by 32767,
// saturated to the 16-bit range and truncated toward zero; NaN gives 0.
// A channel count of 0 gives an empty result.
//
// Thread safety: pure; runs on the capture delivery thread and allocates only
// the returned vector.
std::vector<int16_t> convert_block(std::span<const float> interleaved, unsigned channels);

}  // namespace voxtari::audio
