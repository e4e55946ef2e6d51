#pragma once

#include <memory>

#include "audio/app_state.h"
#include "audio/silence_detector.h"
#include "core/console.h"
#include "core/result.h"
#include "platform/audio_input.h"

namespace voxtari::audio {

inline constexpr const char* kNoInputDevice = "入力デバイスが見つかりません";

// Opens the default capture device at its own rate and channel count as a
// 32-bit float stream whose blocks go through CaptureCallback, stores the
// rate in sample_rate, starts the stream and sets stream_ready, writing the
// two progress lines. On failure it writes "Failed to start audio stream: {}"
// to standard error and gives back null; stream_ready stays false. The caller
// keeps the stream alive for as long as audio should flow.
//
// Thread safety: any thread that may block for the server's answers.
std::unique_ptr<platform::InputStream> start_resident_stream(
    const AppState& state, std::shared_ptr<SilenceDetector> detector, Console& console);

// Starts the resident audio thread: start_resident_stream, then, when the
// stream runs, sleeps forever holding it. The thread is detached. An error
// means the thread could not be created (a fatal start-up error).
//
// Thread safety: call once, from start-up.
Result<void> launch_resident_audio_thread(AppState state, std::shared_ptr<SilenceDetector> detector,
                                          Console& console);

}  // namespace voxtari::audio
