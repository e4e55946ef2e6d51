/*
 * Runs Whisper on one speech thread fed by a job queue, while a second thread fetches models from
 * the hub. Loading, transcribing and releasing a model are all posted as jobs, so engine_ and
 * engine_model_ need no lock. The status is shared between threads under status_mutex_, and a load
 * reports there only while its model is still the chosen one. A finished download goes back
 * through choose, which queues the load. Where two locks are held at once, download_mutex_ is
 * taken before status_mutex_.
 */
#include "pipeline/local_speech.h"

#include <cstdio>
#include <future>
#include <variant>
#include <vector>

#include "core/thread_name.h"
#include "hub/byte_size.h"
#include "hub/hub_cache.h"
#include "hub/model_download.h"
#include "hub/repo_id.h"
#include "pipeline/local_models.h"
#include "platform/processor_cores.h"
#include "speech/whisper_engine.h"

namespace voxtari::pipeline {
namespace {

// A model the cache lacks is "missing", something to download; any other
// fault (a folder without model files, a name that is neither) is a failure.
struct Located {
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> failure_text;
};

Located locate(const std::string& model, const Result<hub::HubSettings>& hub) {
  auto source = hub::parse_model_source(model);
  if (!source) return {std::nullopt, source.error()};
  // Folder models stop here too, since resolve_model needs the settings as well.
  if (!hub) return {std::nullopt, hub.error()};
  if (const auto* id = std::get_if<hub::RepoId>(&*source)) {
    auto folder = hub::resolve_cached_model(hub->cache_dir, *id);
    // Both fields empty is what ensure_loaded reads as missing rather than failed.
    if (!folder) return {};
    return {*folder, std::nullopt};
  }
  auto folder = hub::resolve_model(*source, *hub);
  if (!folder) return {std::nullopt, folder.error()};
  return {*folder, std::nullopt};
}

LocalModelStatus make_status(const std::string& model, LocalModelState state,
                             std::string message = {}) {
  LocalModelStatus status;
  status.model = model;
  status.state = state;
  status.message = std::move(message);
  return status;
}

}  // namespace

std::string missing_model_text(const std::string& model) {
  std::string size;
  // Only offered models have a known size; for any other name the text goes without one.
  if (const OfferedModel* offered = find_offered_model(model))
    size = "（約 " + hub::format_byte_size(offered->download_bytes) + "）";
  return "音声認識モデル " + model + size +
         " がまだダウンロードされていません。ダウンロードすると、このコンピューターで文字起こし"
         "できます";
}

LocalSpeech::LocalSpeech() : hub_(hub::hub_settings_from_environment()) {
  // Started in the body, when every member the thread uses has been constructed.
  speech_thread_ = std::thread([this] { run_speech_thread(); });
}

LocalSpeech::~LocalSpeech() {
  // The download ends first because its thread may still call choose, which posts a job; the
  // speech thread is stopped only once nothing there can post any more.
  cancel_download();
  std::thread download;
  {
    std::lock_guard lock(download_mutex_);
    // Moved out under the lock but joined outside it: the download thread takes download_mutex_
    // itself before it ends, so joining with it held would deadlock.
    download = std::move(download_thread_);
  }
  if (download.joinable()) download.join();
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  if (speech_thread_.joinable()) speech_thread_.join();
}

LocalSpeech& LocalSpeech::shared() {
  static LocalSpeech engine;
  return engine;
}

void LocalSpeech::run_speech_thread() {
  name_this_thread("speech");
  // Below the capture and the main loop, so that a long transcription never
  // makes a recording drop blocks or the window stall; the threads of the
  // matrix products are started from here and inherit it.
  platform::lower_this_thread_priority();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Woken with an empty queue means stopping_. Jobs still queued at that point are run first,
      // so whoever waits for an answer gets one.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so that other threads can post during a long transcription.
    job();
  }
}

void LocalSpeech::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  jobs_ready_.notify_one();
}

// `change` runs with status_mutex_ held, which is not recursive: it must work on the reference it
// is given and never call status() or update() itself.
void LocalSpeech::update(const std::function<void(LocalModelStatus&)>& change) {
  std::lock_guard lock(status_mutex_);
  change(status_);
}

LocalModelStatus LocalSpeech::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

bool LocalSpeech::on_disk(const std::string& model) const {
  return locate(model, hub_).folder.has_value();
}

void LocalSpeech::choose(const std::string& model) {
  {
    std::lock_guard lock(status_mutex_);
    // The status belongs to the model being fetched until the download ends, so a choice made
    // meanwhile changes nothing.
    if (status_.state == LocalModelState::downloading) return;
    // A missing model is looked for again only once it is there (another
    // tool may have fetched it meanwhile), so that asking costs no load.
    if (status_.model == model &&
        (status_.state != LocalModelState::missing || !locate(model, hub_).folder))
      return;
    status_ = make_status(model, LocalModelState::loading);
  }
  post([this, model] {
    // With A and then B chosen quickly, the job for A finds B in the status and skips a load whose
    // result would be thrown out at once.
    if (status().model != model) return;  // chosen again meanwhile
    (void)ensure_loaded(model);
  });
}

Result<void> LocalSpeech::ensure_loaded(const std::string& model) {
  // Makes the call cheap before each transcription: only the first one after a change of model
  // pays for the load.
  if (engine_ && engine_model_ == model) return {};
  const Located located = locate(model, hub_);
  auto set = [&](LocalModelState state, std::string message, uint64_t bytes = 0) {
    update([&](LocalModelStatus& status) {
      // A transcription may name a model other than the chosen one; its load must not overwrite
      // what is shown for the chosen model or the progress of a download.
      if (status.model != model || status.state == LocalModelState::downloading) return;
      status.state = state;
      status.message = std::move(message);
      status.weight_bytes = bytes;
    });
  };
  if (located.failure_text) {
    set(LocalModelState::failed, *located.failure_text);
    return failure(*located.failure_text);
  }
  if (!located.folder) {
    const std::string text = missing_model_text(model);
    set(LocalModelState::missing, text);
    return failure(text);
  }
  set(LocalModelState::loading, "");
  // The old model goes first: two in memory at once could be more than the
  // machine has.
  engine_.reset();
  // Cleared together with the engine, so that after a failed load no name claims a model that is
  // not in memory and the next call tries again.
  engine_model_.clear();
  speech::EngineOptions options;
  // The products run best on one thread per physical core; more make
  // OpenMP's barriers spin against each other.
  options.threads = platform::usable_physical_cores();
  auto loaded = speech::WhisperEngine::load(*located.folder, options);
  if (!loaded) {
    const std::string text = "音声認識モデル " + model + " を読み込めません: " + loaded.error();
    set(LocalModelState::failed, text);
    return failure(text);
  }
  engine_ = std::move(*loaded);
  engine_model_ = model;
  std::printf("音声認識モデル準備完了: %s (%s)\n", model.c_str(),
              hub::format_byte_size(engine_->weight_bytes()).c_str());
  std::fflush(stdout);
  set(LocalModelState::ready, "", engine_->weight_bytes());
  return {};
}

Result<std::string> LocalSpeech::transcribe(const std::string& model,
                                            std::span<const int16_t> samples,
                                            const std::string& prompt,
                                            const std::string& language) {
  std::promise<Result<std::string>> done;
  // `done` is captured by reference, which holds because get() keeps this frame alive until the
  // answer is set. On the speech thread it would wait for a job queued behind itself.
  auto answer = done.get_future();
  transcribe_later(model, samples, prompt, language,
                   [&done](Result<std::string> text) { done.set_value(std::move(text)); });
  return answer.get();
}

void LocalSpeech::transcribe_later(const std::string& model, std::span<const int16_t> samples,
                                   const std::string& prompt, const std::string& language,
                                   std::function<void(Result<std::string>)> done) {
  // Refused at once instead of queued: `done` is called here, on the caller's thread, before this
  // returns.
  if (const LocalModelStatus now = status();
      now.model == model && now.state == LocalModelState::downloading)
    return done(
        failure("音声認識モデル " + model + " はダウンロード中です。終わるまでお待ちください"));
  std::vector<float> floats(samples.size());
  // Converted before posting, since the span's samples may be gone when the job runs. Dividing by
  // 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
  for (size_t i = 0; i < samples.size(); ++i) floats[i] = static_cast<float>(samples[i]) / 32768.0f;
  post([this, model, floats = std::move(floats), prompt, language, done = std::move(done)] {
    // Checked in the job itself, as jobs queued earlier may have loaded another model or released
    // this one.
    if (auto loaded = ensure_loaded(model); !loaded) return done(failure(loaded.error()));
    speech::DecodeOptions options;
    options.language = language;
    options.prompt = prompt;
    // Asked now, not at load: a build or a video call may have started since.
    options.threads = platform::processors_free_now();
    auto heard = engine_->transcribe(floats, options);
    if (!heard) return done(failure("音声認識に失敗しました: " + heard.error()));
    done(std::move(heard->text));
  });
}

Result<void> LocalSpeech::start_download(const std::string& model) {
  auto source = hub::parse_model_source(model);
  if (!source) return failure(source.error());
  const auto* id = std::get_if<hub::RepoId>(&*source);
  if (!id) return failure("フォルダーのモデルはダウンロードできません: " + model);
  if (!hub_) return failure(hub_.error());
  std::lock_guard lock(download_mutex_);
  if (downloading_) return failure("ほかのモデルをダウンロード中です");
  // The previous thread has finished its last use of download_mutex_ once downloading_ is false,
  // so joining it under the lock cannot deadlock. It also lets that thread's final status updates
  // land before the new ones below.
  if (download_thread_.joinable()) download_thread_.join();
  downloading_ = true;
  cancel_ = false;
  update([&](LocalModelStatus& status) {
    status = make_status(model, LocalModelState::downloading);
    // A first total for the progress display, until the download reports its own.
    if (const OfferedModel* offered = find_offered_model(model))
      status.total_bytes = offered->download_bytes;
  });
  // The repository id is copied, because `id` points into the local `source`. The thread also uses
  // cancel_ and hub_, which outlive it as the destructor joins it.
  download_thread_ = std::thread([this, model, repo = *id] {
    name_this_thread("model download");
    hub::DownloadOptions options;
    options.cancel = &cancel_;
    options.on_progress = [&](const hub::DownloadProgress& progress) {
      update([&](LocalModelStatus& status) {
        if (status.model != model) return;
        status.done_bytes = progress.done_bytes;
        // A total of zero keeps the estimate set at the start.
        if (progress.total_bytes) status.total_bytes = progress.total_bytes;
        status.bytes_per_second = progress.bytes_per_second;
      });
    };
    auto fetched = hub::download_model(repo, *hub_, options);
    {
      std::lock_guard lock(download_mutex_);
      // Cleared on success and failure alike, or no later download could start.
      downloading_ = false;
    }
    if (!fetched) {
      std::fprintf(stderr, "Model download failed: %s\n", fetched.error().c_str());
      std::fflush(stderr);
      update([&](LocalModelStatus& status) {
        if (status.model != model) return;
        status.state = LocalModelState::failed;
        status.message = fetched.error();
      });
      return;
    }
    // Found on disk now: choosing it loads it.
    update([&](LocalModelStatus& status) {
      // choose ignores a model that is downloading or already chosen; only `missing` with the
      // files on disk gets past both checks and leads to a load.
      if (status.model == model) status.state = LocalModelState::missing;
    });
    choose(model);
  });
  return {};
}

void LocalSpeech::cancel_download() {
  // Only raises the flag the download was given; it does not wait. start_download lowers it again
  // for the next one.
  cancel_ = true;
}

Result<void> LocalSpeech::remove(const std::string& model) {
  auto source = hub::parse_model_source(model);
  if (!source) return failure(source.error());
  const auto* id = std::get_if<hub::RepoId>(&*source);
  if (!id) return failure("フォルダーのモデルは削除しません: " + model);
  if (!hub_) return failure(hub_.error());
  {
    std::lock_guard lock(download_mutex_);
    // status() locks status_mutex_ while download_mutex_ is held, the same order as in
    // start_download.
    if (downloading_ && status().model == model)
      return failure("ダウンロード中のモデルは削除できません");
  }
  std::promise<void> released;
  // The engine is released on its own thread, after the jobs queued before, and only then are the
  // files deleted. Capturing by reference is fine as this frame waits for the job.
  post([&] {
    if (engine_model_ == model) {
      engine_.reset();
      engine_model_.clear();
    }
    released.set_value();
  });
  released.get_future().wait();
  auto removed = hub::remove_cached_model(hub_->cache_dir, *id);
  if (!removed) return failure(removed.error());
  update([&](LocalModelStatus& status) {
    // Removing a model other than the chosen one leaves the status as it is.
    if (status.model != model) return;
    status = make_status(model, LocalModelState::missing, missing_model_text(model));
  });
  return {};
}

}  // namespace voxtari::pipeline
