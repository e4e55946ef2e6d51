#include "audio/recording_commands.h"

namespace voxtari::audio {

Result<std::string> start_recording(const AppState& state, SilenceDetector& detector,
                                    float auto_stop_duration, int16_t silence_threshold) {
  if (!state.stream_ready->get()) return failure(kStreamNotReady);

  state.audio_buffer->with([](SampleVector& buffer) { buffer.clear(); });
  detector.arm(auto_stop_duration, silence_threshold);
  state.is_recording->with([&](bool& recording) {
    recording = true;
    state.auto_stopped->set(false);
  });
  return std::string(kRecordingStarted);
}

bool check_auto_stopped(const AppState& state) {
  return state.auto_stopped->get();
}

}  // namespace voxtari::audio
