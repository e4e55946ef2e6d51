#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/result.h"
#include "pipeline/transcription_endpoint.h"
#include "pipeline/transfer_limits.h"
#include "pipeline/wav_spool.h"

namespace voxtari::pipeline {

// One recording, ready for any engine: conditioned to 16 kHz mono with its
// silent tail cut off, and the facts some services want beside it.
struct TranscriptionInput {
  std::vector<int16_t> samples;             // 16 kHz, one channel, trimmed
  uint64_t original_samples = 0;            // at 16 kHz before trimming
  std::optional<std::string> user_id;       // the signed-in account, if any
  std::string prompt;                       // the dictionary's terms; empty: none
  std::string language = kDefaultLanguage;  // a code such as "ja" or "en"

  double duration_seconds() const { return static_cast<double>(samples.size()) / 16000.0; }
};

// What a call may use besides its input. Engines that need no file or
// network leave `wav` and `limits` alone.
struct TranscriptionContext {
  Console& console;  // progress and timing lines
  WavSpool wav;
  TransferLimits limits;
};

// A speech-to-text engine or service: samples in, the text or an error text
// out (the error shown to the user as it is). Made from the user's settings
// by the service table (settings/service_table.h); one object may serve many
// transcriptions.
class Transcriber {
 public:
  virtual ~Transcriber() = default;

  // Blocks until the text is there.
  //
  // Thread safety: called on a thread of its own that nobody else waits on
  // (never the desktop's main thread, never a worker of the pool); calls on
  // one object may overlap when dictations do, so an implementation
  // serialises whatever it shares. `context.console` accepts lines from any
  // thread.
  virtual Result<std::string> transcribe(const TranscriptionInput& input,
                                         const TranscriptionContext& context) = 0;

  // The service as the history and the log name it ("OpenAI", ...).
  //
  // Thread safety: any thread.
  virtual std::string name() const = 0;

  // Why no transcription can work now (out of reach, not downloaded yet), in
  // one line that says what to do; nullopt when it may. May block for a short
  // probe.
  //
  // Thread safety: as transcribe.
  virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

}  // namespace voxtari::pipeline
