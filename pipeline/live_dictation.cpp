/*
 * Follows a running recording and feeds its finished phrases to an engine, so that the stop has
 * little left to wait for. begin creates a Followed record and starts a timer chain; each look
 * copies the new samples, cuts them at pauses and hands the resampled phrases to LivePhrases. At
 * the stop, claimed sends the remainder early, and take removes the record and wraps it in a
 * Transcriber that adds only the samples not yet covered. The map has one mutex and each record
 * another; no function here holds both at once.
 */
#include "pipeline/live_dictation.h"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "pipeline/elapsed.h"
#include "pipeline/local_transcriber.h"
#include "pipeline/resample.h"

namespace voxtari::pipeline {
namespace {

// Finishes the phrases heard during the recording and transcribes the rest.
class PhrasesThenRest final : public Transcriber {
 public:
  PhrasesThenRest(std::shared_ptr<LivePhrases> phrases, size_t rest_from, size_t phrases_given,
                  int threshold, std::shared_ptr<Transcriber> chosen)
      : phrases_(std::move(phrases)),
        rest_from_(rest_from),
        phrases_given_(phrases_given),
        threshold_(threshold),
        chosen_(std::move(chosen)) {}

  // Receives the whole recording but transcribes only the part from rest_from_ on; the earlier
  // texts come from phrases_, whose finish blocks until the queued phrases are done.
  Result<std::string> transcribe(const TranscriptionInput& input,
                                 const TranscriptionContext& context) override {
    const auto started = std::chrono::steady_clock::now();
    // Clamped because a recording shorter than rest_from_ would put the iterator past the end; the
    // rest is then empty.
    const auto from = input.samples.begin() +
                      static_cast<std::ptrdiff_t>(std::min(rest_from_, input.samples.size()));
    std::vector<int16_t> rest(from, input.samples.end());
    // A rest without a sound would only give the engine a chance to invent
    // a phrase.
    const bool heard = std::any_of(rest.begin(), rest.end(), [this](int16_t sample) {
      // As an int, -32768 has the magnitude 32768, which int16_t cannot hold.
      return std::abs(static_cast<int>(sample)) >= threshold_;
    });
    if (!heard) rest.clear();
    auto text = phrases_->finish(std::move(rest));
    context.console.out(
        "[PERF] ローカル音声認識: " + format_elapsed(std::chrono::steady_clock::now() - started) +
        "（録音中に " + std::to_string(phrases_given_) + " 句）");
    return text;
  }
  std::string name() const override { return chosen_->name(); }
  std::optional<std::string> unavailable() const override { return chosen_->unavailable(); }

 private:
  std::shared_ptr<LivePhrases> phrases_;
  size_t rest_from_;  // at 16 kHz
  // Counts the phrases cut by look; a remainder sent by claimed is not included.
  size_t phrases_given_;
  int threshold_;
  std::shared_ptr<Transcriber> chosen_;
};

}  // namespace

std::optional<PhraseEngine> local_phrase_engine(const TranscriptionSetup& setup) {
  // A transcriber of another type, or none at all, gives a null pointer here and so no phrase
  // engine.
  const auto* local = dynamic_cast<const LocalTranscriber*>(setup.transcriber.get());
  if (!local) return std::nullopt;
  return PhraseEngine{local->model(), local->phrases(setup.language)};
}

// State of one followed recording, shared by the map and the pending timer handler, so a last look
// can still run after take has erased the map entry. Positions count device samples from the
// recording's start, not 16 kHz ones.
struct LiveDictation::Followed {
  Followed(const AppState& state, uint64_t generation, uint32_t sample_rate, int threshold,
           std::string identity, std::shared_ptr<LivePhrases> phrases,
           const asio::any_io_executor& executor, const PhraseSplitOptions& split)
      : state(state),
        generation(generation),
        sample_rate(sample_rate),
        threshold(threshold),
        identity(std::move(identity)),
        phrases(std::move(phrases)),
        timer(executor),
        splitter(sample_rate, threshold, split) {}

  const AppState state;
  const uint64_t generation;
  const uint32_t sample_rate;
  const int threshold;
  const std::string identity;
  const std::shared_ptr<LivePhrases> phrases;
  asio::steady_timer timer;  // the looking chain's only

  std::mutex mutex;
  // Under mutex: the stop has taken it, or it can no longer be used.
  bool over = false;
  bool failed = false;
  PhraseSplitter splitter;
  // Touched by the looking chain only, which has one look at a time, so it needs no lock.
  size_t read = 0;          // device samples looked at
  size_t phrase_start = 0;  // where the unfinished phrase begins
  std::vector<int16_t> unfinished;
  size_t given = 0;  // phrases handed to the engine
  // Device samples the phrases and the rest handed over at the claim cover.
  size_t covered = 0;
};

std::shared_ptr<LiveDictation> LiveDictation::create(LiveDictationServices services) {
  return std::shared_ptr<LiveDictation>(new LiveDictation(std::move(services)));
}

// Each early return leaves the recording out of followed_, so take later finds nothing and returns
// null.
void LiveDictation::begin(const AppState& state, int threshold) {
  const RecordingFlag flag = state.is_recording->get();
  if (!flag.on || !services_.setup || !services_.phrase_engine) return;
  auto setup = services_.setup();
  if (!setup || !setup->transcriber) return;
  std::optional<PhraseEngine> engine = services_.phrase_engine(*setup);
  if (!engine) return;
  latest_ = flag.generation;
  const bool shown = !(services_.texts_private && services_.texts_private());
  // The callback holds a weak pointer, so phrases still with the engine do not keep this object
  // alive.
  LivePhrases::Options options{setup->prompt, {}};
  // A phrase of an older recording that comes back once a newer one has
  // begun is no news to the views: its text arrives with its stop.
  options.on_text = [self = weak_from_this(), generation = flag.generation,
                     shown](const std::string& text) {
    auto live = self.lock();
    if (!live) return;
    if (live->services_.console)
      live->services_.console->out(kLivePhraseLine + (shown ? text : std::string(kTextWithheld)));
    if (live->latest_ == generation && live->services_.on_text) live->services_.on_text(text);
  };
  // The threshold is at least 1: with 0, even a zero sample would count as sound and no stretch
  // could be quiet.
  auto followed = std::make_shared<Followed>(
      state, flag.generation, state.sample_rate->get(), std::max(threshold, 1),
      std::move(engine->identity), LivePhrases::create(std::move(engine->transcribe), options),
      services_.executor, services_.split);
  {
    std::lock_guard lock(mutex_);
    // Recordings whose stop never came (the program's older commands).
    while (followed_.size() > 4) followed_.erase(followed_.begin());
    // Keys are generations in ascending order, so the loop above drops the lowest ones first.
    followed_[flag.generation] = followed;
  }
  look_later(std::move(followed));
}

// Each wait is armed only after the previous look has returned. The handler owns both objects
// until it runs, and the chain ends at a timer error or when look returns false.
void LiveDictation::look_later(std::shared_ptr<Followed> followed) {
  followed->timer.expires_after(services_.look_every);
  followed->timer.async_wait([self = shared_from_this(), followed](std::error_code error) {
    if (!error && self->look(*followed)) self->look_later(followed);
  });
}

bool LiveDictation::look(Followed& followed) {
  const RecordingFlag flag = followed.state.is_recording->get();
  if (!flag.on || flag.generation != followed.generation) return false;
  std::vector<int16_t> fresh;
  // Only the copy is made inside the buffer's access; splitting and resampling come after it, so
  // they do not hold the buffer up.
  const bool going = followed.state.audio_buffer->with([&](CaptureBuffer& buffer) {
    // A buffer of another generation, or one shorter than what was already read, no longer holds
    // this recording; copying from `read` could start past its end.
    if (buffer.generation != followed.generation || buffer.samples.size() < followed.read)
      return false;
    fresh.assign(buffer.samples.begin() + static_cast<std::ptrdiff_t>(followed.read),
                 buffer.samples.end());
    return true;
  });
  if (!going) return false;
  followed.read += fresh.size();

  std::lock_guard lock(followed.mutex);
  // A stop may have come in since the copy. It works from the full recording, so dropping these
  // fresh samples loses nothing.
  if (followed.over) return false;
  followed.unfinished.insert(followed.unfinished.end(), fresh.begin(), fresh.end());
  for (const size_t cut : followed.splitter.feed(fresh)) {
    // Cuts count from the recording's start, while unfinished begins at phrase_start: with
    // phrase_start 48000 and a cut at 120000, the phrase is the first 72000 samples.
    const auto end =
        followed.unfinished.begin() + static_cast<std::ptrdiff_t>(cut - followed.phrase_start);
    auto phrase = resample_audio(std::span(followed.unfinished.begin(), end), followed.sample_rate);
    if (!phrase) {
      // With failed set, take returns null and the chosen transcriber does the whole recording.
      followed.failed = followed.over = true;
      return false;
    }
    followed.unfinished.erase(followed.unfinished.begin(), end);
    // Must move together with the erase above, or the next cut would be measured from the wrong
    // sample.
    followed.phrase_start = followed.covered = cut;
    ++followed.given;
    followed.phrases->add(std::move(*phrase));
  }
  return true;
}

// Leaves the entry in the map, since take still needs it after this.
void LiveDictation::claimed(uint64_t generation, uint32_t sample_rate,
                            std::span<const int16_t> samples) {
  std::shared_ptr<Followed> followed;
  {
    std::lock_guard lock(mutex_);
    auto found = followed_.find(generation);
    if (found == followed_.end()) return;
    followed = found->second;
  }
  std::lock_guard lock(followed->mutex);
  if (followed->over) return;
  // Set before anything is queued, so that a look waiting for the mutex cannot add a phrase behind
  // the remainder.
  followed->over = true;
  if (followed->sample_rate != sample_rate || samples.size() < followed->phrase_start) {
    followed->failed = true;
    return;
  }
  const auto rest = samples.subspan(followed->phrase_start);
  // Set even when the remainder turns out quiet: take then skips that stretch too, and only
  // samples captured after the claim are left.
  followed->covered = samples.size();
  // Quiet since the last phrase: nothing to transcribe.
  if (std::none_of(rest.begin(), rest.end(), [&](int16_t sample) {
        return std::abs(static_cast<int>(sample)) >= followed->threshold;
      }))
    return;
  auto resampled = resample_audio(rest, sample_rate);
  if (!resampled) {
    followed->failed = true;
    return;
  }
  followed->phrases->add_rest(std::move(*resampled));
}

// Works without an earlier claimed as well: covered is then the last cut, and everything after it
// becomes the rest.
std::shared_ptr<Transcriber> LiveDictation::take(uint64_t generation, uint32_t sample_rate,
                                                 const TranscriptionSetup& chosen) {
  std::shared_ptr<Followed> followed;
  {
    std::lock_guard lock(mutex_);
    auto found = followed_.find(generation);
    if (found == followed_.end()) return nullptr;
    // Taking the entry out makes a second take for the same generation return null.
    followed = std::move(found->second);
    followed_.erase(found);
  }
  std::lock_guard lock(followed->mutex);
  followed->over = true;
  if (followed->failed || followed->sample_rate != sample_rate || !chosen.transcriber)
    return nullptr;
  const std::optional<PhraseEngine> engine = services_.phrase_engine(chosen);
  // Phrases from one model are not joined with a rest meant for another.
  if (!engine || engine->identity != followed->identity) return nullptr;
  // Converts device samples to 16 kHz: 96000 covered at 48000 Hz give 32000. The product is 64-bit
  // because 300000 samples times 16000 already exceeds 32 bits.
  const size_t rest_from =
      static_cast<size_t>(static_cast<uint64_t>(followed->covered) * 16000 / sample_rate);
  return std::make_shared<PhrasesThenRest>(followed->phrases, rest_from, followed->given,
                                           followed->threshold, chosen.transcriber);
}

}  // namespace voxtari::pipeline
