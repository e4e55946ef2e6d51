#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "speech/weight_type.h"

namespace voxtari::speech {

struct DecodeOptions {
  std::string language = "ja";
  std::string prompt;  // the dictionary's terms; empty: no <|startofprev|> prefix
  // Threads for this transcription, at most the engine's own; 0: the
  // engine's. Fewer where other programs keep cores busy: each step joins
  // its threads, and a thread the scheduler has put aside holds up the join.
  int threads = 0;
};

struct Transcript {
  std::string text;  // trimmed; empty for silence
  float no_speech_probability = 0;
  std::vector<int> tokens;  // generated text tokens (for tests against a reference)
};

struct EngineOptions {
  // The encoder sees the utterance, not Whisper's full 30 s, but never less
  // than this: the models were trained on 30 s windows, and a very short
  // context makes them invent text.
  double min_context_seconds = 10.0;
  // Silence the encoder sees after the utterance, at least: speech that runs
  // to the end of the context makes the models stop early (whisper-small
  // read one sentence of three from 10 s of speech in a 10 s context; 1 s
  // more was enough). Long recordings are split into windows this much
  // shorter than 30 s for the same reason.
  double trailing_context_seconds = 2.0;
  // Threads of the matrix products and the steps between them: the caller
  // passes the physical cores where it knows them. 0: the hardware threads,
  // at most 8. More threads than free cores make OpenMP's barriers spin
  // against each other: a test run beside others passes 2.
  int threads = 0;
  // The decoder's per-token weights: 8-bit integers with a scale per output
  // channel, a quarter of float's bytes for a step that reads every weight
  // once per token; bfloat16, half; or float, which computes what the
  // reference (transformers in float32) computes.
  WeightType decoder_weights = WeightType::int8;
  // The encoder's weights and activations in bfloat16 where the CPU
  // multiplies it natively (AVX-512 BF16, AMX): twice the float rate.
  // Elsewhere, or off, the encoder computes in float.
  bool narrow_encoder = true;
};

// A Whisper model in memory and its decoding rules: no text for silence, a
// retry at rising temperatures when a window's text repeats itself or is
// improbable, the prompt as the text before the transcript, recordings
// longer than 30 s split at pauses and their texts joined.
//
// Thread safety: one thread at a time (the app's "speech" thread).
class WhisperEngine {
 public:
  static Result<std::unique_ptr<WhisperEngine>> load(const std::filesystem::path& model_folder,
                                                     const EngineOptions& options = {});
  virtual ~WhisperEngine() = default;

  // 16 kHz mono float samples in [-1, 1], any length up to 13 minutes.
  virtual Result<Transcript> transcribe(std::span<const float> samples,
                                        const DecodeOptions& options) = 0;
  // The memory the weights take.
  virtual size_t weight_bytes() const = 0;
};

}  // namespace voxtari::speech
