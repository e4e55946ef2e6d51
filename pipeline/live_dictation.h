#pragma once

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "audio/app_state.h"
#include "core/console.h"
#include "core/result.h"
#include "pipeline/live_phrases.h"
#include "pipeline/phrase_splitter.h"
#include "pipeline/transcribe_recording.h"
#include "pipeline/transcriber.h"

namespace voxtari::pipeline {

inline constexpr const char* kLivePhraseLine = "録音中の文字起こし: ";

// An engine that can take a dictation phrase by phrase while it is spoken
// (the one on this computer), and what tells it apart from another.
struct PhraseEngine {
  std::string identity;
  PhraseTranscription transcribe;
};

struct LiveDictationServices {
  // Where the recording is looked at while it runs.
  asio::any_io_executor executor;
  // The service the next transcription will use, as for a stop.
  std::function<Result<TranscriptionSetup>()> setup;
  // The phrase engine of a setup's transcriber; nothing for a service that
  // takes a whole recording only (the cloud ones).
  std::function<std::optional<PhraseEngine>(const TranscriptionSetup&)> phrase_engine;
  // The dictation's text so far, each time a phrase's text arrives. Called
  // on the engine's thread; it must only hand the text on.
  std::function<void(const std::string& text)> on_text;
  // Where each phrase's text is written as a progress line ("録音中の文字起こし:
  // ..."), with the text only when `texts_private` (asked at each begin)
  // says the user keeps texts. None: no lines.
  Console* console = nullptr;
  std::function<bool()> texts_private;
  // How often the recording is looked at for a finished phrase.
  std::chrono::milliseconds look_every{100};
  PhraseSplitOptions split;
};

// The engine on this computer, when it is the setup's transcriber; its
// identity is the model.
//
// Thread safety: any thread.
std::optional<PhraseEngine> local_phrase_engine(const TranscriptionSetup& setup);

// Transcribes a recording's finished phrases while it runs, when the chosen
// service is one that can, so that its stop has only the unfinished rest
// left to do. Made once and kept for the life of the process.
class LiveDictation : public std::enable_shared_from_this<LiveDictation> {
 public:
  static std::shared_ptr<LiveDictation> create(LiveDictationServices services);

  // The recording `state` has just begun: follows it, cutting it at pauses
  // below `threshold` (a block peak, as the silence detector counts it).
  // Nothing happens when the chosen service takes whole recordings only.
  //
  // Thread safety: any thread; asks `setup` (call it on the worker pool).
  void begin(const AppState& state, int threshold);

  // A stop has just claimed recording `generation` (`samples` at
  // `sample_rate`, all that was captured until then): what follows the last
  // phrase goes to the engine at once, while the stop waits for the last
  // blocks, and the following of the recording ends.
  //
  // Thread safety: any thread.
  void claimed(uint64_t generation, uint32_t sample_rate, std::span<const int16_t> samples);

  // For a stop that has claimed recording `generation` (at `sample_rate`)
  // and chose `chosen` (its transcriber set): a transcriber that finishes the phrases already
  // heard, transcribes only what follows the last of them, and gives back
  // the texts joined; nothing when the recording was not followed or the
  // service has changed since its start (`chosen` then does it all). Ends
  // the following of that recording.
  //
  // Thread safety: any thread.
  std::shared_ptr<Transcriber> take(uint64_t generation, uint32_t sample_rate,
                                    const TranscriptionSetup& chosen);

 private:
  struct Followed;
  explicit LiveDictation(LiveDictationServices services) : services_(std::move(services)) {}
  void look_later(std::shared_ptr<Followed> followed);
  // False once the recording is over.
  bool look(Followed& followed);

  LiveDictationServices services_;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Followed>> followed_;
  // The newest recording followed.
  std::atomic<uint64_t> latest_{0};
};

}  // namespace voxtari::pipeline
