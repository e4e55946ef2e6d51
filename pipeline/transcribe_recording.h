#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/result.h"
#include "core/sample_vector.h"
#include "pipeline/text_replacements.h"
#include "pipeline/transcribe_audio.h"
#include "pipeline/wav_file_gate.h"

namespace voxtari::pipeline {

inline constexpr const char* kEmptyAudio = "音声データが空です";
inline constexpr const char* kNoSound = "音声が検出されませんでした（無音状態）";

struct RecordingTranscription {
  enum class Kind {
    kText,            // text worth pasting
    kBlank,           // nothing but white space (or nothing at all)
    kInventedPhrase,  // a phrase the service makes up on silence; dropped
  };
  Kind kind;
  std::string text;  // as the service returned it, or as the dictionary rewrote it
};

// What the user chose for one transcription: where it goes (unset: the
// environment chooses) and the dictionary's replacement rules.
struct TranscriptionSetup {
  std::optional<TranscriptionEndpoint> endpoint;
  std::vector<TextReplacement> replacements;
  std::string service_name;  // as the history shows it; empty: "OpenAI" or "Voxtari" by the form
};

// Where the conditioned recording is written for the upload.
using WavPathSource = std::function<Result<std::filesystem::path>()>;

// From the captured samples to the service's text: refuses an empty
// recording and one without speech (has_speech), resamples to 16 kHz, trims the silent tail, writes
// the WAV file, sends it, applies the setup's replacement rules to the trimmed text (when there
// are any) and recognises invented phrases. Writes the progress and timing lines to
// `console.out`. The WAV file is left on disk. When a `gate` is given it is held from writing the
// file until its bytes have been read back for the request.
//
// Thread safety: a coroutine on any executor; `console`, `gate` and
// `wav_path` must outlive it.
asio::awaitable<Result<RecordingTranscription>> transcribe_recording(
    SampleVector samples, uint32_t device_rate, std::optional<std::string> user_id,
    const WavPathSource& wav_path, Console& console, TransferLimits limits,
    WavFileGate* gate = nullptr, TranscriptionSetup setup = {});

}  // namespace voxtari::pipeline
