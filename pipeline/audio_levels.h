#pragma once

#include <cstdint>
#include <span>

namespace voxtari::pipeline {

struct AudioLevels {
  int16_t max;      // largest magnitude, capped at 32767
  int32_t average;  // mean magnitude, truncated toward zero
};

// Levels of a captured recording (at the device rate). -32768 counts with
// magnitude 32768 in the average, and as 32767 in the max level, which is
// carried as a 16-bit value. An empty input gives zeros.
//
// Thread safety: pure.
AudioLevels measure_levels(std::span<const int16_t> samples);

}  // namespace voxtari::pipeline
