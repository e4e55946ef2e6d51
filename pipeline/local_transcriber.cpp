/*
 * Ties one model name to the shared engine and passes recordings on to it, either waiting for the
 * text or handing out a function that does not wait.
 */
#include "pipeline/local_transcriber.h"

#include "pipeline/elapsed.h"

namespace voxtari::pipeline {

LocalTranscriber::LocalTranscriber(LocalSpeech& engine, std::string model)
    : engine_(engine), model_(std::move(model)) {
  engine_.choose(model_);
}

Result<std::string> LocalTranscriber::transcribe(const TranscriptionInput& input,
                                                 const TranscriptionContext& context) {
  const auto started = std::chrono::steady_clock::now();
  auto text = engine_.transcribe(model_, input.samples, input.prompt, input.language);
  context.console.out("[PERF] ローカル音声認識: " +
                      format_elapsed(std::chrono::steady_clock::now() - started));
  return text;
}

PhraseTranscription LocalTranscriber::phrases(std::string language) const {
  // Captures the engine and copies of the names, not `this`, so the function may outlive the
  // transcriber but not the engine.
  return [&engine = engine_, model = model_, language = std::move(language)](
             std::vector<int16_t> samples, std::string prompt,
             std::function<void(Result<std::string>)> done) {
    // The samples are converted before transcribe_later returns, so the vector may end with this
    // call.
    engine.transcribe_later(model, samples, prompt, language, std::move(done));
  };
}

std::optional<std::string> LocalTranscriber::unavailable() const {
  const LocalModelStatus status = engine_.status();
  // The status describes another model and says nothing about this one.
  if (status.model != model_) return std::nullopt;
  switch (status.state) {
    case LocalModelState::missing:
      return missing_model_text(model_);
    case LocalModelState::downloading:
      return "音声認識モデル " + model_ + " をダウンロードしています";
    case LocalModelState::failed:
      return status.message;
    // Loading counts as available: a transcription simply queues behind the load.
    case LocalModelState::loading:
    case LocalModelState::ready:
      break;
  }
  return std::nullopt;
}

}  // namespace voxtari::pipeline
