/*
 * Judges a recording by loudness alone. The levels measured by the caller settle the clear cases
 * without touching the samples, and only a loud peak in a quiet whole leads to the frame-by-frame
 * scan.
 */
#include "pipeline/speech_gate.h"

#include <algorithm>
#include <cstdlib>

namespace voxtari::pipeline {
namespace {

// Samples in one 10 ms frame; at least one, whatever the rate.
size_t frame_length(uint32_t sample_rate) {
  return std::max<size_t>(1, sample_rate / 100);
}

}  // namespace

bool has_speech(std::span<const int16_t> samples, uint32_t sample_rate, const AudioLevels& levels) {
  if (levels.max < kMinMaxLevel) return false;
  if (levels.average >= kMinAverageLevel) return true;

  const size_t frame = frame_length(sample_rate);
  // At 16000 Hz this is 16000 * 150 / 1000 = 2400 samples, or fifteen loud frames of 160, which
  // need not be adjacent.
  const uint64_t needed = static_cast<uint64_t>(sample_rate) * kMinSpeechTime.count() / 1000;
  uint64_t speech = 0;
  for (size_t start = 0; start < samples.size(); start += frame) {
    const size_t length = std::min(frame, samples.size() - start);
    int64_t sum = 0;
    for (size_t i = start; i < start + length; ++i)
      sum += std::abs(static_cast<int32_t>(samples[i]));
    if (sum >= static_cast<int64_t>(kMinAverageLevel) * static_cast<int64_t>(length)) {
      speech += length;
      if (speech >= needed) return true;
    }
  }
  return false;
}

}  // namespace voxtari::pipeline
