#pragma once

#include <filesystem>
#include <functional>

#include "core/result.h"
#include "pipeline/wav_file_gate.h"

namespace voxtari::pipeline {

// Where the conditioned recording is written for an upload.
using WavPathSource = std::function<Result<std::filesystem::path>()>;

// Where a transcriber that uploads a file writes it. Several transcriptions
// may share one path (the dictation's file); a `gate` then keeps each write
// apart from the read-back of the one before. No gate: the path is the
// caller's alone.
struct WavSpool {
  WavPathSource path;
  WavFileGate* gate = nullptr;
};

}  // namespace voxtari::pipeline
