// Dictations of several sentences with pauses, made from the spoken test
// set: their text transcribed phrase by phrase while "spoken" (each phrase
// read on from the one before, the stop doing only the rest) against the
// same recording transcribed whole. Prints the table of character error
// rates; the phrases must not read worse than the whole by more than a point.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording_claim.h"
#include "core/console.h"
#include "engine_fixtures.h"
#include "pipeline/live_dictation.h"
#include "pipeline/local_transcriber.h"
#include "pipeline/trim_silence.h"
#include "tests/speech/cer.h"

namespace {

using namespace voxtari;
using namespace std::chrono_literals;

constexpr uint32_t kRate = 16000;

class QuietConsole final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

std::string spoken_sentence(const std::string& clip) {
  const std::string lines = file_bytes(speech_set("sentences.tsv"));
  const size_t at = lines.find(clip + "\t");
  if (at == std::string::npos) return "";
  const size_t begin = at + clip.size() + 1;
  return lines.substr(begin, lines.find('\n', begin) - begin);
}

struct Dictation {
  std::vector<std::string> clips;
  std::vector<int16_t> samples;
  std::string expected;
};

// The clips one after another, with pauses from 0.8 to 1.3 s between them
// (as a person dictating takes breath), then 0.5 s of quiet.
Dictation make_dictation(const std::vector<std::string>& clips) {
  Dictation dictation{clips, {}, {}};
  int pause_ms = 800;
  for (const std::string& clip : clips) {
    for (const float sample : read_wav(speech_set("clips/" + clip + ".wav")))
      dictation.samples.push_back(static_cast<int16_t>(sample * 32767.0f));
    const bool last = &clip == &clips.back();
    dictation.samples.resize(dictation.samples.size() + (last ? 500 : pause_ms) * kRate / 1000, 0);
    pause_ms = pause_ms >= 1300 ? 800 : pause_ms + 250;
    dictation.expected += spoken_sentence(clip);
  }
  return dictation;
}

// Summed edit distances over summed reference lengths, for a pooled rate.
struct Tally {
  double errors = 0;
  double length = 0;
  void add(const std::string& expected, const std::string& heard) {
    const auto reference = speech_test::normalise_for_cer(expected);
    errors += static_cast<double>(
        speech_test::edit_distance(reference, speech_test::normalise_for_cer(heard)));
    length += static_cast<double>(reference.size());
  }
  double rate() const { return length > 0 ? errors / length : 0; }
};

class LiveDictationCer : public ::testing::TestWithParam<const char*> {};

TEST_P(LiveDictationCer, PhrasesJoinedReadAsWellAsTheWholeRecording) {
  const std::string model = GetParam();
  const std::filesystem::path folder =
      model == "whisper-small" ? whisper_small_folder() : whisper_tiny_folder();
  if (folder.empty()) {
    GTEST_SKIP() << "no folder of openai/" << model;
  }
  pipeline::LocalSpeech engine;
  auto transcriber = std::make_shared<pipeline::LocalTranscriber>(engine, folder.string());
  pipeline::TranscriptionSetup setup;
  setup.transcriber = transcriber;

  asio::thread_pool pool(1);
  pipeline::LiveDictationServices services;
  services.executor = pool.get_executor();
  services.setup = [&setup]() -> Result<pipeline::TranscriptionSetup> { return setup; };
  services.phrase_engine = &pipeline::local_phrase_engine;
  auto live = pipeline::LiveDictation::create(std::move(services));
  AppState state = AppState::create();
  state.sample_rate->set(kRate);
  QuietConsole console;

  const std::vector<std::vector<std::string>> groups = {
      {"ja01", "ja02", "ja03", "ja04", "ja05"}, {"ja06", "ja07", "ja08", "ja09"},
      {"ja10", "ja11", "ja12", "ja13"},         {"ja14", "ja15", "ja01", "ja02", "ja03"},
      {"ja09", "ja10", "ja13", "ja15", "ja12"}, {"ja04", "ja05", "ja06", "ja07", "ja08", "ja11"},
  };
  Tally whole_tally, joined_tally;
  std::printf(
      "| dictation | length | phrases | CER whole | CER joined |\n|---|---:|---:|---:|---:|\n");
  for (const auto& group : groups) {
    const Dictation dictation = make_dictation(group);
    pipeline::TranscriptionInput input;
    input.samples = pipeline::trim_silence(dictation.samples);
    const auto whole = transcriber->transcribe(input, {console, {}, {}});
    ASSERT_TRUE(whole) << whole.error();

    // Captured at once; the phrases are cut and queued as the recording is
    // looked at, one at a time, just as when they come in over time.
    const uint64_t generation = audio::begin_recording(state);
    live->begin(state, 1000);
    state.audio_buffer->with([&](CaptureBuffer& buffer) {
      return audio::append_block(buffer, generation, dictation.samples, dictation.samples.size());
    });
    std::this_thread::sleep_for(300ms);
    auto claimed = audio::claim_recording(state);
    live->claimed(generation, kRate, claimed->samples);
    audio::collect_late_blocks(state, *claimed);
    auto joined_transcriber = live->take(generation, kRate, setup);
    ASSERT_TRUE(joined_transcriber);
    const auto joined = joined_transcriber->transcribe(input, {console, {}, {}});
    ASSERT_TRUE(joined) << joined.error();

    std::string name;
    for (const std::string& clip : group) name += (name.empty() ? "" : "+") + clip;
    const double seconds = static_cast<double>(dictation.samples.size()) / kRate;
    Tally one_whole, one_joined;
    one_whole.add(dictation.expected, *whole);
    one_joined.add(dictation.expected, *joined);
    whole_tally.add(dictation.expected, *whole);
    joined_tally.add(dictation.expected, *joined);
    std::printf("| %s | %.1f s | %zu | %.3f | %.3f |\n", name.c_str(), seconds, group.size(),
                one_whole.rate(), one_joined.rate());
    std::printf("<!-- whole:  %s -->\n<!-- joined: %s -->\n", whole->c_str(), joined->c_str());
  }
  std::printf("| **pooled** | | | **%.3f** | **%.3f** |\n", whole_tally.rate(),
              joined_tally.rate());
  std::fflush(stdout);
  pool.join();
  // whisper-tiny reads Japanese too poorly for a point to mean anything.
  if (model == "whisper-small") {
    EXPECT_LE(joined_tally.rate(), whole_tally.rate() + 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, LiveDictationCer,
                         ::testing::Values("whisper-tiny", "whisper-small"), [](const auto& info) {
                           return std::string(info.param) == "whisper-small" ? "Small" : "Tiny";
                         });

}  // namespace
