/*
 * Carries each delivered block from the stream into the buffer of the recording named by one flag
 * snapshot, then hands its peak to the silence detector and the level meter. A dropped block
 * reaches neither.
 */
#include "audio/capture_callback.h"

namespace voxtari::audio {

// The limit counts mono samples: 780 seconds at 48000 Hz give 37440000.
CaptureCallback::CaptureCallback(const AppState& state, std::shared_ptr<SilenceDetector> detector,
                                 unsigned channels, uint32_t sample_rate, Console& console,
                                 uint32_t limit_seconds)
    : is_recording_(state.is_recording),
      audio_buffer_(state.audio_buffer),
      auto_stopped_(state.auto_stopped),
      detector_(std::move(detector)),
      level_(state.input_level),
      channels_(channels),
      sample_rate_(sample_rate),
      console_(&console),
      limit_samples_(static_cast<size_t>(limit_seconds) * sample_rate) {}

void CaptureCallback::operator()(std::span<const float> interleaved) {
  // One read yields both fields, so the block stays tied to this generation even if a stop or
  // restart follows.
  const RecordingFlag flag = is_recording_->peek();
  if (!flag.on) return;

  struct Kept {
    BlockFate fate;
    size_t samples;
    int peak;
  };
  // The limit is crossed by exactly one block per recording: the next ones
  // find the buffer full, and the next start empties it.
  const Kept kept = audio_buffer_->with([&](CaptureBuffer& buffer) {
    const AppendedBlock appended =
        append_converted_block(buffer, flag.generation, interleaved, channels_, limit_samples_);
    // The span points into the buffer's storage, so its peak and length are taken before the lock
    // goes.
    return Kept{appended.fate, appended.samples.size(), peak_magnitude(appended.samples)};
  });
  if (kept.fate == BlockFate::dropped) return;
  if (detector_) detector_->feed_peak(kept.peak, kept.samples, sample_rate_);
  if (level_) level_->note(kept.peak);
  if (kept.fate != BlockFate::filled_to_limit) return;
  auto_stopped_->set(true);
  console_->err(kRecordingLimitReached);
}

}  // namespace voxtari::audio
