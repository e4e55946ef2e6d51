#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/result.h"
#include "core/sample_vector.h"
#include "pipeline/text_replacements.h"
#include "pipeline/text_style.h"
#include "pipeline/transcriber.h"
#include "pipeline/transcription_endpoint.h"

namespace voxtari::pipeline {

inline constexpr const char* kEmptyAudio = "音声データが空です";
inline constexpr const char* kNoSound = "音声が検出されませんでした（無音状態）";
// Stands for the text in the progress lines when the user keeps no texts.
inline constexpr const char* kTextWithheld = "（保存しない設定のため省略）";

struct RecordingTranscription {
  enum class Kind {
    kText,            // text worth pasting
    kBlank,           // nothing but white space (or nothing at all)
    kInventedPhrase,  // a phrase the service makes up on silence; dropped
  };
  Kind kind;
  std::string text;  // as the service returned it, or as the dictionary and the style rewrote it
};

// What the user chose for one transcription: the service, what it is told
// besides the recording, the dictionary's replacement rules and how the text
// is to be written.
struct TranscriptionSetup {
  std::shared_ptr<Transcriber> transcriber;  // unset: the environment's (environment_transcriber)
  std::string prompt;                        // the dictionary's terms
  std::string language = kDefaultLanguage;
  std::vector<TextReplacement> replacements;
  TextStyle text_style{};  // after the replacements, before the phrase filter
  // Off when the user keeps no history: the progress lines then name the
  // event without the text (kTextWithheld), since standard output often
  // ends up in the session's journal.
  bool text_in_lines = true;
};

// From the captured samples to the service's text: refuses an empty
// recording and one without speech (has_speech), resamples to 16 kHz, trims the silent tail,
// hands the result to the setup's transcriber, applies the setup's replacement rules and then
// its text style to the trimmed text (when they change anything) and recognises invented
// phrases in what comes out. Writes the progress and
// timing lines to `context.console`, with the text in them only as the setup allows. Whatever file
// the transcriber wrote is left on disk.
//
// Thread safety: a coroutine on any executor; while the transcriber runs (on
// a thread of its own) it holds none of the executor's threads. What
// `context` refers to must outlive it.
asio::awaitable<Result<RecordingTranscription>> transcribe_recording(
    SampleVector samples, uint32_t device_rate, std::optional<std::string> user_id,
    TranscriptionContext context, TranscriptionSetup setup = {});

}  // namespace voxtari::pipeline
