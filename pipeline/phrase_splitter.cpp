/*
 * Gathers samples into frames, judges each by its peak, and cuts once enough quiet frames follow a
 * long enough phrase. State carries over between calls, so block sizes do not affect the cuts.
 */
#include "pipeline/phrase_splitter.h"

#include <algorithm>
#include <cstdlib>

namespace voxtari::pipeline {
namespace {

size_t samples_in(std::chrono::milliseconds time, uint32_t sample_rate) {
  return static_cast<size_t>(time.count()) * sample_rate / 1000;
}

}  // namespace

// At 16000 Hz the defaults give frames of 320 samples, a pause of 30 frames and a minimum of 24000
// samples. The lower bound of 1 matters: frame_fill_ would never equal 0.
PhraseSplitter::PhraseSplitter(uint32_t sample_rate, int threshold, PhraseSplitOptions options)
    : threshold_(threshold),
      frame_samples_(std::max<size_t>(1, samples_in(options.frame, sample_rate))),
      pause_frames_(
          std::max<size_t>(1, static_cast<size_t>(options.pause.count() /
                                                  std::max<int64_t>(1, options.frame.count())))),
      min_phrase_samples_(samples_in(options.min_phrase, sample_rate)) {}

std::vector<size_t> PhraseSplitter::feed(std::span<const int16_t> samples) {
  std::vector<size_t> cuts;
  for (const int16_t sample : samples) {
    frame_peak_ = std::max(frame_peak_, std::abs(static_cast<int>(sample)));
    ++position_;
    if (++frame_fill_ == frame_samples_) end_frame(cuts);
  }
  return cuts;
}

void PhraseSplitter::end_frame(std::vector<size_t>& cuts) {
  const bool loud = frame_peak_ >= threshold_;
  frame_fill_ = 0;
  frame_peak_ = 0;
  if (loud) {
    loud_since_cut_ = true;
    last_sound_end_ = position_;
    quiet_frames_ = 0;
    return;
  }
  // Equality judges each pause once, however long it lasts.
  if (++quiet_frames_ != pause_frames_ || !loud_since_cut_) return;
  if (last_sound_end_ - phrase_start_ < min_phrase_samples_) return;
  // Half the pause stays with each side of the cut.
  const size_t cut = last_sound_end_ + (position_ - last_sound_end_) / 2;
  // Sound ending at 48000 with 9600 quiet samples after it is cut at 52800.
  cuts.push_back(cut);
  phrase_start_ = cut;
  loud_since_cut_ = false;
}

}  // namespace voxtari::pipeline
