#include "audio/capture_callback.h"

#include <algorithm>

#include "audio/block_conversion.h"

namespace voxtari::audio {

CaptureCallback::CaptureCallback(const AppState& state, std::shared_ptr<SilenceDetector> detector,
                                 unsigned channels, uint32_t sample_rate, Console& console,
                                 uint32_t limit_seconds)
    : is_recording_(state.is_recording),
      audio_buffer_(state.audio_buffer),
      auto_stopped_(state.auto_stopped),
      detector_(std::move(detector)),
      channels_(channels),
      sample_rate_(sample_rate),
      console_(&console),
      limit_samples_(static_cast<size_t>(limit_seconds) * sample_rate) {}

void CaptureCallback::operator()(std::span<const float> interleaved) {
  if (!is_recording_->get()) return;

  const std::vector<int16_t> block = convert_block(interleaved, channels_);
  if (detector_) detector_->feed(block, sample_rate_);

  // The limit is crossed by exactly one block per recording: the next ones
  // find the buffer full, and start_recording empties it for the next one.
  const bool reached_limit = audio_buffer_->with([&](SampleVector& buffer) {
    if (buffer.size() >= limit_samples_) return false;
    const size_t room = limit_samples_ - buffer.size();
    const size_t taken = std::min(room, block.size());
    buffer.insert(buffer.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(taken));
    return taken == room;
  });
  if (!reached_limit) return;
  auto_stopped_->set(true);
  console_->err(kRecordingLimitReached);
}

}  // namespace voxtari::audio
