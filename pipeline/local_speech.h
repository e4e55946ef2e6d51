#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "core/result.h"
#include "hub/hub_settings.h"

namespace voxtari::speech {
class WhisperEngine;
}

namespace voxtari::pipeline {

enum class LocalModelState { missing, downloading, loading, ready, failed };

// What the page shows of the chosen model.
struct LocalModelStatus {
  std::string model;  // a repository id or a folder, as the settings name it
  LocalModelState state = LocalModelState::missing;
  // missing: what to do; failed: why (a load or a download that went wrong).
  std::string message;
  // While downloading, of the whole model.
  uint64_t done_bytes = 0;
  uint64_t total_bytes = 0;
  double bytes_per_second = 0;
  // Once ready: the memory the weights take.
  uint64_t weight_bytes = 0;
};

// The speech engine on this computer: one model in memory at a time, loaded
// and run on a thread of its own ("speech") in the order asked, and the
// download of a model from the hub on another ("model download"). A model
// is loaded as soon as it is chosen and on disk, so that the first
// dictation need not wait for it.
class LocalSpeech {
 public:
  // Hub settings from the environment (cache folder, endpoint, token,
  // offline) are read once, when this is made.
  LocalSpeech();
  ~LocalSpeech();
  LocalSpeech(const LocalSpeech&) = delete;
  LocalSpeech& operator=(const LocalSpeech&) = delete;

  // The engine the program shares (settings, pipeline and page all name the
  // same one).
  //
  // Thread safety: any thread.
  static LocalSpeech& shared();

  // Makes `model` the chosen one, loading it on the speech thread when it is
  // on disk; nothing when it already is the chosen one.
  //
  // Thread safety: any thread.
  void choose(const std::string& model);

  // Thread safety: any thread.
  LocalModelStatus status() const;

  // Whether `model` is complete on disk (in the cache, or a folder of model
  // files).
  //
  // Thread safety: any thread.
  bool on_disk(const std::string& model) const;

  // Fetches `model` on the download thread, then chooses it. Error: a
  // download is already under way, or `model` names no repository.
  //
  // Thread safety: any thread.
  Result<void> start_download(const std::string& model);
  // The download stops soon after; what it fetched is kept for the next one.
  //
  // Thread safety: any thread.
  void cancel_download();

  // Deletes a downloaded model from the cache (a folder the user named is
  // never deleted). The chosen model, once removed, is missing.
  //
  // Thread safety: any thread; waits for the speech thread to let go of it.
  Result<void> remove(const std::string& model);

  // The text of 16 kHz mono samples, by `model` (loaded first when another
  // one is in memory). `prompt` is the text before it (the dictionary's
  // terms), `language` a code such as "ja".
  //
  // Thread safety: any thread but the speech thread; blocks until the
  // speech thread has done it and every job asked for before.
  Result<std::string> transcribe(const std::string& model, std::span<const int16_t> samples,
                                 const std::string& prompt, const std::string& language);

  // transcribe without the wait: queued behind every job asked for before,
  // `done` called once on the speech thread (it must only hand the text on).
  //
  // Thread safety: any thread.
  void transcribe_later(const std::string& model, std::span<const int16_t> samples,
                        const std::string& prompt, const std::string& language,
                        std::function<void(Result<std::string>)> done);

 private:
  void run_speech_thread();
  void post(std::function<void()> job);
  // Speech thread only.
  Result<void> ensure_loaded(const std::string& model);
  void update(const std::function<void(LocalModelStatus&)>& change);

  Result<hub::HubSettings> hub_;

  mutable std::mutex status_mutex_;
  LocalModelStatus status_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;

  // Speech thread only.
  std::unique_ptr<speech::WhisperEngine> engine_;
  std::string engine_model_;

  std::mutex download_mutex_;
  std::thread download_thread_;
  bool downloading_ = false;
  std::atomic<bool> cancel_{false};

  std::thread speech_thread_;
};

// The text that says a model is missing and how to get it (its size when it
// is an offered one).
std::string missing_model_text(const std::string& model);

}  // namespace voxtari::pipeline
