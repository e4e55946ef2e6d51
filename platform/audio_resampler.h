#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace voxtari::platform {

// One channel of 16-bit samples brought from `from_rate` to `to_rate` by a
// band-limited resampler (libsoxr on Linux, the Media Foundation resampler
// on Windows). The result holds round(n * to_rate / from_rate) samples: a
// resampler that gives fewer is padded with silence at the end, one that
// gives more is cut, so that the duration is kept exactly. Errors are the
// library's text after "resampling failed: ".
//
// Thread safety: any thread, several at once.
Result<std::vector<int16_t>> resample_band_limited(std::span<const int16_t> samples,
                                                   uint32_t from_rate, uint32_t to_rate);

}  // namespace voxtari::platform
