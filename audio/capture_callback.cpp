#include "audio/capture_callback.h"

#include "audio/block_conversion.h"
#include "audio/recording_claim.h"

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
  const RecordingFlag flag = is_recording_->get();
  if (!flag.on) return;

  const std::vector<int16_t> block = convert_block(interleaved, channels_);
  if (detector_) detector_->feed(block, sample_rate_);

  // The limit is crossed by exactly one block per recording: the next ones
  // find the buffer full, and the next start empties it.
  const BlockFate fate = audio_buffer_->with([&](CaptureBuffer& buffer) {
    return append_block(buffer, flag.generation, block, limit_samples_);
  });
  if (fate != BlockFate::filled_to_limit) return;
  auto_stopped_->set(true);
  console_->err(kRecordingLimitReached);
}

}  // namespace voxtari::audio
