/*
 * Measures how long a recording has stayed quiet and raises a shared flag once the armed duration
 * is reached. Arming publishes the settings as one atomic word. Feeding loads that word for each
 * block, restarts its count when the word has changed, and compares it once more under the flag's
 * lock before setting the flag.
 */
#include "audio/silence_detector.h"

#include <bit>
#include <cmath>
#include <cstdlib>

namespace voxtari::audio {
namespace {

uint16_t generation_of(uint64_t packed) {
  return static_cast<uint16_t>(packed >> 48);
}
int16_t threshold_of(uint64_t packed) {
  return static_cast<int16_t>((packed >> 32) & 0xFFFF);
}
float duration_of(uint64_t packed) {
  return std::bit_cast<float>(static_cast<uint32_t>(packed));
}

}  // namespace

int peak_magnitude(std::span<const int16_t> block) {
  int peak = 0;
  for (int16_t s : block) {
    // Widened first because -32768 has magnitude 32768, which int16_t cannot hold.
    int magnitude = std::abs(static_cast<int>(s));
    peak = magnitude > peak ? magnitude : peak;
  }
  return peak;
}

SilenceDetector::SilenceDetector(SharedCell<bool> auto_stopped, std::function<void()> fired)
    : auto_stopped_(std::move(auto_stopped)), fired_hook_(std::move(fired)) {}

uint64_t SilenceDetector::pack(uint16_t generation, float duration, int16_t threshold) {
  // Going through uint16_t stops a negative threshold's sign bits from overwriting the generation
  // in the top 16 bits.
  return (static_cast<uint64_t>(generation) << 48) |
         (static_cast<uint64_t>(static_cast<uint16_t>(threshold)) << 32) |
         std::bit_cast<uint32_t>(duration);
}

void SilenceDetector::arm(float duration_seconds, int16_t threshold) {
  uint64_t current = settings_.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    // The new generation makes the word differ even when the same settings are armed again, so the
    // count still restarts.
    next = pack(static_cast<uint16_t>(generation_of(current) + 1), duration_seconds, threshold);
  } while (!settings_.compare_exchange_weak(current, next, std::memory_order_release,
                                            std::memory_order_relaxed));
}

void SilenceDetector::feed(std::span<const int16_t> block, uint32_t sample_rate) {
  feed_peak(peak_magnitude(block), block.size(), sample_rate);
}

void SilenceDetector::feed_peak(int peak, size_t samples, uint32_t sample_rate) {
  const uint64_t settings = settings_.load(std::memory_order_acquire);
  if (settings != seen_settings_) {
    seen_settings_ = settings;
    silent_samples_ = 0;
    fired_ = false;
  }
  const double duration = duration_of(settings);
  // The negated comparison also rejects NaN.
  if (fired_ || !(duration > 0.0) || !std::isfinite(duration)) return;

  if (peak >= threshold_of(settings)) {
    silent_samples_ = 0;
    return;
  }
  silent_samples_ += samples;
  // For example, 1.5 s at 48000 Hz needs 72000 samples, reached on the 150th quiet block of 480.
  if (static_cast<double>(silent_samples_) < std::round(duration * sample_rate)) return;

  fired_ = true;
  // A start_recording may have re-armed since this block's settings were
  // read; it clears auto_stopped under the same lock after re-arming, so
  // checking the generation here keeps a stale count from leaking into the
  // new recording.
  bool set = false;
  auto_stopped_->with([&](bool& stopped) {
    if (settings_.load(std::memory_order_acquire) == settings) stopped = set = true;
  });
  if (set && fired_hook_) fired_hook_();
}

}  // namespace voxtari::audio
