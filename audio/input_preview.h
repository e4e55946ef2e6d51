#pragma once

#include <atomic>
#include <span>

#include "audio/input_level.h"

namespace voxtari::audio {

// The level that the settings page shows beside the device list: while it is
// shown, every block the resident stream delivers raises it, recording or
// not, so that the user hears (sees) the chosen microphone before dictating.
class InputPreview {
 public:
  // Turning it on starts from silence, not from the last time it was shown.
  //
  // Thread safety: any thread; lock-free.
  void show(bool shown) {
    if (shown) level_.take();
    shown_.store(shown, std::memory_order_relaxed);
  }
  bool shown() const { return shown_.load(std::memory_order_relaxed); }

  // Raises the level to the block's loudest sample, while shown.
  //
  // Thread safety: the capture delivery thread; lock-free, allocates nothing.
  void note_block(std::span<const float> interleaved);

  // Thread safety: any thread; lock-free.
  InputLevel& level() { return level_; }

 private:
  std::atomic<bool> shown_{false};
  InputLevel level_;
};

}  // namespace voxtari::audio
