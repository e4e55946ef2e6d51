/*
 * Stands in for local_speech.cpp in a build without an engine: it defines the same members, so a
 * program links one or the other. No thread is started and nothing is queued; requests that can
 * fail answer with kNoEngine.
 */
#include <cstdio>
#include <functional>

#include "pipeline/local_models.h"
#include "pipeline/local_speech.h"
#include "speech/whisper_engine.h"

namespace voxtari::pipeline {
namespace {

constexpr const char* kNoEngine =
    "この版には、このコンピューターで動く音声認識エンジンがまだありません";

}  // namespace

std::string missing_model_text(const std::string& model) {
  return "音声認識モデル " + model + " がまだダウンロードされていません";
}

LocalSpeech::LocalSpeech() : hub_(hub::hub_settings_from_environment()) {
  // Set once and never changed here, so LocalTranscriber::unavailable shows this message for
  // whichever model is chosen.
  status_.state = LocalModelState::failed;
  status_.message = kNoEngine;
}

// No thread was ever started, so there is none to join.
LocalSpeech::~LocalSpeech() = default;

LocalSpeech& LocalSpeech::shared() {
  static LocalSpeech engine;
  return engine;
}

void LocalSpeech::choose(const std::string& model) {
  std::lock_guard lock(status_mutex_);
  // Only the name changes; the state stays failed.
  status_.model = model;
}

LocalModelStatus LocalSpeech::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

bool LocalSpeech::on_disk(const std::string&) const {
  return false;
}

Result<void> LocalSpeech::start_download(const std::string&) {
  return failure(kNoEngine);
}

void LocalSpeech::cancel_download() {}

Result<void> LocalSpeech::remove(const std::string&) {
  return failure(kNoEngine);
}

Result<std::string> LocalSpeech::transcribe(const std::string&, std::span<const int16_t>,
                                            const std::string&, const std::string&) {
  return failure(kNoEngine);
}

void LocalSpeech::transcribe_later(const std::string&, std::span<const int16_t>, const std::string&,
                                   const std::string&,
                                   std::function<void(Result<std::string>)> done) {
  // Called before this returns, on the caller's own thread.
  done(failure(kNoEngine));
}

}  // namespace voxtari::pipeline
