/*
 * Starts a recording once the stream is ready, and reports the automatic stop.
 */
#include "audio/recording_commands.h"

#include "audio/recording_claim.h"

namespace voxtari::audio {

Result<std::string> start_recording(const AppState& state, SilenceDetector& detector,
                                    float auto_stop_duration, int16_t silence_threshold) {
  if (!state.stream_ready->get()) return failure(kStreamNotReady);

  // Armed before the flag goes up, because blocks can be kept as soon as it does.
  detector.arm(auto_stop_duration, silence_threshold);
  begin_recording(state);
  return std::string(kRecordingStarted);
}

bool check_auto_stopped(const AppState& state) {
  return state.auto_stopped->get();
}

}  // namespace voxtari::audio
