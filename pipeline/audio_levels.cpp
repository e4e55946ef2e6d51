#include "pipeline/audio_levels.h"

#include <cstdlib>

namespace voxtari::pipeline {

AudioLevels measure_levels(std::span<const int16_t> samples) {
  if (samples.empty()) return {0, 0};
  int max = 0;
  for (int16_t s : samples) {
    int magnitude = std::abs(static_cast<int>(s));
    max = magnitude > max ? magnitude : max;
  }
  int64_t sum = 0;
  for (int16_t s : samples) sum += std::abs(static_cast<int>(s));
  return {static_cast<int16_t>(max > 32767 ? 32767 : max),
          static_cast<int32_t>(sum / static_cast<int64_t>(samples.size()))};
}

}  // namespace voxtari::pipeline
