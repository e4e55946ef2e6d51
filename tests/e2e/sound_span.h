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

// The pitch of a steady tone in one channel of samples at `rate`, from how
// often it crosses zero between its first and last sound: a sine crosses
// twice a cycle. 0 when there is no sound.
//
// Thread safety: pure.
inline long tone_hz(std::span<const int16_t> samples, long rate) {
  const SoundSpan span = find_sound(samples, 1);
  if (span.first < 0 || span.last <= span.first || rate <= 0) return 0;
  long crossings = 0;
  for (long i = span.first + 1; i <= span.last; ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  const double seconds = static_cast<double>(span.last - span.first) / rate;
  return static_cast<long>(crossings / 2.0 / seconds + 0.5);
}

}  // namespace voxtari::e2e
