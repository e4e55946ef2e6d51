#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/console.h"
#include "core/result.h"
#include "pipeline/transcription_answer.h"
#include "pipeline/transcription_endpoint.h"
#include "pipeline/transfer_limits.h"

namespace voxtari::pipeline {

// A recording's WAV file on its way to an endpoint, with the facts the own
// endpoint sends beside it.
struct WavUpload {
  std::filesystem::path wav_path;
  double duration_seconds = 0;
  uint64_t original_samples = 0;
  uint64_t trimmed_samples = 0;
  std::optional<std::string> user_id;
  // Unset: the environment chooses (choose_endpoint), read anew at every call.
  std::optional<TranscriptionEndpoint> endpoint;
};

// Called once the WAV file's bytes are in memory (or could not be read), so
// that the caller may let the next writer of the same path go ahead.
using FileReadHook = std::function<void()>;

// Sends the WAV file to the input's endpoint (or the one the environment
// chooses, read anew at every call) and gives back the `text` of its JSON answer, or an error
// text. Writes "OpenAI Whisper API使用: model={}" to `console` for the OpenAI
// service. The API key appears in the request header only. An answer longer
// than 1 MiB is kResponseTooLarge; a request past its deadline gives the
// client's time-out text; an answer that breaks off otherwise is "error
// decoding response body: {why}" after a 2xx status, and "API error: Unknown
// error" (or "OpenAI API error: Unknown error") after any other.
//
// Thread safety: blocks for the whole request; any thread that nobody waits
// for. `console` must accept lines from any thread.
Result<std::string> transcribe_audio_blocking(const WavUpload& input, Console& console,
                                              const TransferLimits& limits = {},
                                              const FileReadHook& file_read = {});

// The same for a WAV file already in memory.
//
// Thread safety: as transcribe_audio_blocking.
Result<std::string> transcribe_wav_bytes(const WavUpload& input, std::string wav, Console& console,
                                         const TransferLimits& limits = {});

// The same, run on a thread of its own: the awaiting coroutine suspends
// without holding its executor's thread while the file is read and the
// request is under way.
//
// Thread safety: await from any executor; `console` must outlive the call.
asio::awaitable<Result<std::string>> transcribe_audio(WavUpload input, Console& console,
                                                      TransferLimits limits = {},
                                                      FileReadHook file_read = {});

}  // namespace voxtari::pipeline
