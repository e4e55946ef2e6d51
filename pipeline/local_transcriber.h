#pragma once

#include <string>

#include "pipeline/live_phrases.h"
#include "pipeline/local_speech.h"
#include "pipeline/transcriber.h"

namespace voxtari::pipeline {

inline constexpr const char* kLocalServiceName = "このコンピューター";

// Transcribes on this computer with the shared engine: the samples go to it
// directly, no file and no network. Making one chooses its model, so that
// the engine loads it before the first dictation.
class LocalTranscriber final : public Transcriber {
 public:
  LocalTranscriber(LocalSpeech& engine, std::string model);

  Result<std::string> transcribe(const TranscriptionInput& input,
                                 const TranscriptionContext& context) override;
  std::string name() const override { return kLocalServiceName; }
  // The model missing, being fetched, or not loadable.
  std::optional<std::string> unavailable() const override;

  const std::string& model() const { return model_; }
  // One phrase at a time on the engine's thread, in `language`.
  //
  // Thread safety: any thread; the result too.
  PhraseTranscription phrases(std::string language) const;

 private:
  LocalSpeech& engine_;
  std::string model_;
};

}  // namespace voxtari::pipeline
