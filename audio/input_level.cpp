/*
 * Holds a running maximum in one atomic word that each read resets.
 */
#include "audio/input_level.h"

#include <algorithm>

namespace voxtari::audio {

namespace {
constexpr int kFullScale = 32767;
}

void InputLevel::note(int peak) {
  int seen = peak_.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the comparison repeats.
  while (peak > seen && !peak_.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
  }
}

float InputLevel::take() {
  const int peak = peak_.exchange(0, std::memory_order_relaxed);
  // A peak of 32768 clamps to exactly 1.0.
  return static_cast<float>(std::clamp(peak, 0, kFullScale)) / kFullScale;
}

}  // namespace voxtari::audio
