#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/console.h"
#include "app/result.h"

namespace voxtari::pipeline {

inline constexpr const char* kNotRecording = "録音していません";

// The body of the stop_recording command: ends the capture and turns the
// recording into text. Suspends (holding no thread) during its waits.
//
// Thread safety: runs as a coroutine on the worker pool; several may run at
// once, each protected by the state's cell locks.
asio::awaitable<Result<std::string>> stop_recording(AppState state,
                                                    std::optional<std::string> user_id,
                                                    Console& console);

}  // namespace voxtari::pipeline
