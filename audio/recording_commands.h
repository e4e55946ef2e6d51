#pragma once

#include <cstdint>
#include <string>

#include "audio/app_state.h"
#include "audio/silence_detector.h"
#include "core/result.h"

namespace voxtari::audio {

inline constexpr const char* kStreamNotReady = "オーディオストリームがまだ準備できていません";
inline constexpr const char* kRecordingStarted = "録音開始";

// Begins a recording on the running input stream: arms the silence detector
// with the two settings, raises is_recording with a new generation, clears
// auto_stopped and empties the buffer (begin_recording). A recording being
// stopped is not touched. Refuses, changing nothing, while the stream is not
// ready.
//
// Thread safety: any thread; runs as a worker-pool task.
Result<std::string> start_recording(const AppState& state, SilenceDetector& detector,
                                    float auto_stop_duration, int16_t silence_threshold);

// Whether the automatic stop has fired for the current recording.
//
// Thread safety: any thread; answered on the page-message thread.
bool check_auto_stopped(const AppState& state);

}  // namespace voxtari::audio
