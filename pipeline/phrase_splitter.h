#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voxtari::pipeline {

// Where a dictation may be cut into phrases that can be transcribed one by
// one: in a pause long enough that no word runs across it, after a phrase
// long enough to be worth a transcription of its own.
struct PhraseSplitOptions {
  // Quiet for this long (every frame's peak below the threshold) ends a phrase.
  std::chrono::milliseconds pause{600};
  // From the phrase's start to the end of its last sound, at least.
  std::chrono::milliseconds min_phrase{1500};
  // Loudness is judged per frame of this length.
  std::chrono::milliseconds frame{20};
};

// Finds phrase ends in one channel of samples fed in the order recorded.
// A cut lies in the middle of the pause that ended the phrase, so each phrase
// keeps some quiet at its end and the next one some before its first sound.
//
// Thread safety: one caller at a time.
class PhraseSplitter {
 public:
  PhraseSplitter(uint32_t sample_rate, int threshold, PhraseSplitOptions options = {});

  // Takes the next samples; gives back the cuts they complete, as positions
  // counted from the first sample ever fed, in increasing order.
  std::vector<size_t> feed(std::span<const int16_t> samples);

  // Whether any frame since the last cut (or the start) was loud.
  bool heard_since_cut() const { return loud_since_cut_; }

 private:
  void end_frame(std::vector<size_t>& cuts);

  int threshold_;
  size_t frame_samples_;
  size_t pause_frames_;
  size_t min_phrase_samples_;

  size_t position_ = 0;  // samples fed so far
  size_t frame_fill_ = 0;
  int frame_peak_ = 0;
  size_t phrase_start_ = 0;
  size_t last_sound_end_ = 0;
  size_t quiet_frames_ = 0;
  bool loud_since_cut_ = false;
};

}  // namespace voxtari::pipeline
