#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "audio/app_state.h"

namespace voxtari::audio {

// The largest magnitude among the samples (0 for none).
//
// Thread safety: pure.
int peak_magnitude(std::span<const int16_t> block);

// Sets `auto_stopped` once a recording has been silent for the armed number
// of seconds. A block is loud when its peak magnitude is at or above the
// threshold; silence is counted in samples from the later of the recording's
// start and the end of the last loud block, so it follows the audio clock and
// not the wall clock. A duration of 0 (or anything not a positive finite
// number) never fires.
class SilenceDetector {
 public:
  // `fired`, when given, is called on the capture delivery thread each time
  // the detector sets `auto_stopped`, so that the stop need not wait for
  // anyone to ask; it must only hand the news on, never wait.
  explicit SilenceDetector(SharedCell<bool> auto_stopped, std::function<void()> fired = {});

  // Starts a new count with new settings. Called by start_recording before it
  // raises is_recording, so no block of the new recording is counted against
  // the old settings.
  //
  // Thread safety: any thread; lock-free.
  void arm(float duration_seconds, int16_t threshold);

  // Counts one converted block (one channel at `sample_rate`). One pass over
  // the block, no allocation; takes only auto_stopped's lock, and only when
  // it fires.
  //
  // Thread safety: the capture delivery thread only (one caller at a time).
  void feed(std::span<const int16_t> block, uint32_t sample_rate);

  // feed for a block of `samples` samples whose peak_magnitude is `peak`.
  //
  // Thread safety: as feed.
  void feed_peak(int peak, size_t samples, uint32_t sample_rate);

 private:
  static uint64_t pack(uint16_t generation, float duration, int16_t threshold);

  SharedCell<bool> auto_stopped_;
  std::function<void()> fired_hook_;
  // Generation, duration and threshold travel together in one word so the
  // delivery thread never sees the duration of one start with the threshold
  // of another.
  std::atomic<uint64_t> settings_{0};

  // Delivery-thread state.
  uint64_t seen_settings_ = 0;
  uint64_t silent_samples_ = 0;
  bool fired_ = false;
};

}  // namespace voxtari::audio
