#pragma once

#include <chrono>

namespace voxtari::pipeline {

// Bounds on a transfer, so that a dead or trickling server cannot keep a
// transcription waiting forever: the connection (with TLS) must be up within
// `connect_timeout`, a transfer on which no byte has moved for
// `stall_timeout` is given up, and the whole request must be over within
// `base_deadline` plus `deadline_per_audio_second` for every second of audio
// (an upload and a transcription take longer for a longer recording).
struct TransferLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds stall_timeout{300};
  std::chrono::milliseconds base_deadline{60'000};
  std::chrono::milliseconds deadline_per_audio_second{2'000};
};

}  // namespace voxtari::pipeline
