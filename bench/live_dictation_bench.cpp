// The wait after the second press with the engine on this computer, when
// the finished phrases were transcribed while the user went on speaking:
// a 5 s phrase ended by a 0.5 s pause (too short to count as a phrase's end:
// all of it is left for the stop), and a 30 s dictation of several phrases
// (only its last phrase is). Each against the same recording transcribed
// whole after the press, measured in the same run. Also the time from a
// phrase's end being heard (its pause long enough to cut at) to its text.
//
// What the last phrase left goes to the engine at the press, while the stop
// waits its 200 ms for the last blocks; the paste's pause comes after the
// text and is not counted here. The phrases-while-spoken runs take as long
// as the dictation is spoken (real time, 100 ms blocks): about 2 minutes.
//
// VOXTARI_BENCH_WHISPER_SMALL (or _TINY, _BASE) names a model folder. Run
// with taskset -c 0,1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "local_engine.h"
#include "pipeline/live_dictation.h"
#include "quiet_desktop.h"
#include "ratio_reporter.h"

namespace {

using namespace voxtari;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 48000;

// A phrase as the microphone's 48 kHz gives it (each 16 kHz sample three
// times), then a pause from its last sound on (the clip's own quiet end cut
// off).
std::vector<int16_t> spoken(const std::string& id, int pause_ms) {
  std::vector<int16_t> said = bench::clip(id);
  while (!said.empty() && std::abs(static_cast<int>(said.back())) < 1000) said.pop_back();
  std::vector<int16_t> samples;
  for (const int16_t s : said) samples.insert(samples.end(), 3, s);
  samples.resize(samples.size() + static_cast<size_t>(pause_ms) * kRate / 1000, 0);
  return samples;
}

// 5: ja15 (5.5 s) and a 0.5 s pause. 30: sentences 0.9 s apart up to 30 s,
// the last one ended by a 0.5 s pause.
std::vector<std::vector<int16_t>> phrases(int seconds) {
  if (seconds == 5) return {spoken("ja15", 500)};
  const std::vector<std::string> ids = {"ja09", "ja10", "ja13", "ja15"};
  std::vector<std::vector<int16_t>> all;
  for (const std::string& id : ids) all.push_back(spoken(id, &id == &ids.back() ? 500 : 900));
  return all;
}

// Loaded before the first measurement, as at the program's start.
bench::LocalModel& model() {
  static bench::LocalModel& loaded = bench::warmed_up(bench::local_model());
  return loaded;
}

// Texts of phrases as they arrive.
class Arrivals {
 public:
  void note() {
    std::lock_guard lock(mutex_);
    ++count_;
    at_ = Clock::now();
    changed_.notify_all();
  }
  // When the count reached `count`.
  Clock::time_point wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
    return at_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
  Clock::time_point at_;
};

// The program's stop, with or without the phrases done while spoken.
struct Rig : bench::QuietStop {
  explicit Rig(bool live_phrases) : QuietStop(&bench::local_setup, kRate) {
    pipeline::LiveDictationServices live_services;
    live_services.executor = pool.get_executor();
    live_services.setup = &bench::local_setup;
    live_services.phrase_engine = &pipeline::local_phrase_engine;
    live_services.on_text = [this](const std::string&) { arrivals.note(); };
    live = pipeline::LiveDictation::create(std::move(live_services));
    if (live_phrases) {
      services->recording_claimed = [this](uint64_t generation, uint32_t rate,
                                           std::span<const int16_t> samples) {
        live->claimed(generation, rate, samples);
      };
      services->live_phrases = [this](uint64_t generation, uint32_t rate,
                                      const pipeline::TranscriptionSetup& chosen) {
        return live->take(generation, rate, chosen);
      };
    }
  }
  // Its phrases' texts are noted on the pool.
  ~Rig() { pool.join(); }

  uint64_t begin() {
    const uint64_t generation = audio::begin_recording(app);
    arrivals.reset();
    if (services->live_phrases) live->begin(app, 1000);
    return generation;
  }

  Arrivals arrivals;
  std::shared_ptr<pipeline::LiveDictation> live;
};

// The second press right after the last phrase's 0.5 s pause. With the
// phrases done while spoken, the microphone's blocks come at their own pace
// (100 ms each), as a user speaks; the whole recording's baseline does
// nothing while recording, so it gets its samples at once.
void press_to_text(benchmark::State& state, bool live_phrases) {
  if (!model().transcriber) return state.SkipWithError(bench::kNoModel);
  Rig rig(live_phrases);
  std::vector<int16_t> recording;
  for (const auto& phrase : phrases(static_cast<int>(state.range(0))))
    recording.insert(recording.end(), phrase.begin(), phrase.end());
  constexpr size_t kBlock = kRate / 10;
  for (auto _ : state) {
    const uint64_t generation = rig.begin();
    if (!live_phrases) {
      rig.capture(generation, recording);
    } else {
      auto due = Clock::now();
      for (size_t at = 0; at < recording.size(); at += kBlock) {
        std::this_thread::sleep_until(due);
        due += std::chrono::milliseconds(100);
        rig.capture(generation,
                    std::span(recording).subspan(at, std::min(kBlock, recording.size() - at)));
      }
      std::this_thread::sleep_until(due);
    }
    const auto pressed = Clock::now();
    auto result = rig.stop();
    if (!result) return state.SkipWithError(result.error().c_str());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - pressed).count());
  }
  if (live_phrases) state.SetLabel("vs:BM_WholeAfterPress/" + std::to_string(state.range(0)));
}

void BM_WholeAfterPress(benchmark::State& state) {
  press_to_text(state, false);
}
void BM_PhrasesWhileSpeaking(benchmark::State& state) {
  press_to_text(state, true);
}

// From a phrase's end being heard (its pause long enough to cut at, all of
// it captured at once) to its text being shown; the mean over the four
// phrases of the 30 s dictation, each captured once the one before is shown.
void BM_PhraseEndToText(benchmark::State& state) {
  if (!model().transcriber) return state.SkipWithError(bench::kNoModel);
  Rig rig(true);
  const auto spoken_phrases = phrases(30);
  for (auto _ : state) {
    const uint64_t generation = rig.begin();
    double waited = 0;
    size_t shown = 0;
    for (const auto& phrase : spoken_phrases) {
      rig.capture(generation, phrase);
      const auto heard = Clock::now();
      waited += std::chrono::duration<double>(rig.arrivals.wait_for(++shown) - heard).count();
      // A sentence with a pause of its own inside gives two texts.
      shown = rig.arrivals.count();
    }
    state.SetIterationTime(waited / static_cast<double>(spoken_phrases.size()));
    (void)rig.stop();
  }
  state.SetLabel("vs:BM_WholeAfterPress/5");
}

}  // namespace

BENCHMARK(BM_WholeAfterPress)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseManualTime();
// Each iteration takes as long as the dictation is spoken.
BENCHMARK(BM_PhrasesWhileSpeaking)
    ->Arg(5)
    ->Arg(30)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_PhraseEndToText)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv);
}
