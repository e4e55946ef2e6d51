#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

namespace voxtari::e2e {

// The frames of the first and the last sample whose magnitude is above 300,
// the level under which the program's trimming counts a sample as silence.
// Both are -1 when there is no such sample.
struct SoundSpan {
  long first = -1;
  long last = -1;
};

// Interleaved samples of `channels` channels.
//
// Thread safety: pure.
inline SoundSpan find_sound(std::span<const int16_t> samples, int channels) {
  SoundSpan span;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(static_cast<int>(samples[i])) <= 300) continue;
    const long frame = static_cast<long>(i) / channels;
    if (span.first < 0) span.first = frame;
    span.last = frame;
  }
  return span;
}

}  // namespace voxtari::e2e
