/*
 * Checks how a recording becomes text phrase by phrase while it is still being made, from the
 * pause splitter up to the whole live path. Tones and faint noise play the part of speech and
 * pauses, so each cut can be worked out by hand. A scripted engine holds its answers until a test
 * releases them, which lets the test look at the queue between two answers. The fixture joins the
 * parts: blocks enter the capture buffer, work on a pool finds the phrases, and the stop takes a
 * transcriber that adds the rest. The order there is begin, capture, claim, take, transcribe.
 */
#include "pipeline/live_phrases.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording_claim.h"
#include "core/console.h"
#include "pipeline/live_dictation.h"
#include "pipeline/phrase_splitter.h"

namespace {

using namespace voxtari;
using namespace voxtari::pipeline;
using namespace std::chrono_literals;

// 16 samples to the millisecond, so every length in milliseconds is a whole number of samples: 300
// ms is 4800.
constexpr uint32_t kRate = 16000;
constexpr int kThreshold = 1000;

// A stretch of sound (a tone well above the threshold) or of quiet (faint
// noise below it).
struct Stretch {
  bool loud;
  int ms;
};

// Builds the same samples on each call for the same stretches, because the noise starts from a
// fixed seed.
std::vector<int16_t> make_audio(const std::vector<Stretch>& stretches) {
  std::vector<int16_t> samples;
  uint32_t seed = 7;
  for (const Stretch& stretch : stretches) {
    const size_t count = static_cast<size_t>(stretch.ms) * kRate / 1000;
    for (size_t i = 0; i < count; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>(seed >> 16) / 65536.0 - 0.5;
      // The phase runs on from the samples already made, not from the start of the stretch.
      const double tone =
          std::sin(2 * 3.14159265 * 220 * static_cast<double>(samples.size()) / kRate);
      // The tone peaks at 6000, six times kThreshold, while the noise stays within 200 either way,
      // a fifth of it. No noise sample can therefore count as sound.
      samples.push_back(static_cast<int16_t>(stretch.loud ? 6000 * tone : 400 * noise));
    }
  }
  return samples;
}

// Turns sample positions into milliseconds, rounding down: 36800 becomes 2300. A cut less than a
// millisecond late would still compare equal.
std::vector<int> cuts_in_ms(const std::vector<size_t>& cuts) {
  std::vector<int> ms;
  for (const size_t cut : cuts) ms.push_back(static_cast<int>(cut * 1000 / kRate));
  return ms;
}

// The cuts are counted from the start of the recording, not from the cut before; an empty list
// means that none may fall.
struct SplitCase {
  const char* name;
  std::vector<Stretch> audio;
  std::vector<int> cuts_ms;
};

// Cuts fall 300 ms after a phrase's last sound (the middle of a 600 ms
// pause), only after 1.5 s of phrase and only once per pause.
TEST(PhraseSplitter, CutsInPausesAfterPhrasesLongEnough) {
  // In the third case the first second of sound is too short to cut, so its pause at 1000 ms
  // passes. The phrase then runs on to 2700 ms and is cut at 3000. With the long pause the second
  // sound ends at 1600 + 4000 + 1600 = 7200 ms, which gives 7500.
  const SplitCase cases[] = {
      {"two phrases", {{true, 2000}, {false, 800}, {true, 2000}, {false, 200}}, {2300}},
      {"a pause too short to end a phrase", {{true, 2000}, {false, 500}, {true, 1000}}, {}},
      {"a phrase too short waits for the next pause",
       {{true, 1000}, {false, 700}, {true, 1000}, {false, 700}},
       {3000}},
      {"quiet before the first sound is no phrase", {{false, 3000}, {true, 2000}}, {}},
      {"a long pause cuts once",
       {{true, 1600}, {false, 4000}, {true, 1600}, {false, 700}},
       {1900, 7500}},
      {"three phrases",
       {{true, 2000}, {false, 600}, {true, 3000}, {false, 900}, {true, 2000}, {false, 600}},
       {2300, 5900, 8800}},
  };
  for (const SplitCase& c : cases) {
    const std::vector<int16_t> audio = make_audio(c.audio);
    PhraseSplitter whole(kRate, kThreshold);
    EXPECT_EQ(cuts_in_ms(whole.feed(audio)), c.cuts_ms) << c.name;
    // Blocks of any size, as the capture delivers them, cut at the same places.
    PhraseSplitter pieces(kRate, kThreshold);
    std::vector<size_t> cuts;
    // 777 samples are about 48.6 ms, so block edges fall in the middle of sounds and pauses alike.
    // The last block is cut down to what is left.
    for (size_t at = 0; at < audio.size(); at += 777) {
      const size_t end = std::min(audio.size(), at + 777);
      // The positions are kept as returned, with no block offset added: the splitter must count
      // from the first sample it was ever fed.
      for (size_t cut : pieces.feed(std::span(audio).subspan(at, end - at))) cuts.push_back(cut);
    }
    EXPECT_EQ(cuts_in_ms(cuts), c.cuts_ms) << c.name << " (in blocks)";
  }
}

// An empty side adds nothing, not even a space. A space goes between two Latin texts, but not
// where Japanese meets Japanese or Latin.
TEST(PhraseTexts, JoinAsOneDictation) {
  EXPECT_EQ(join_phrase_texts("", "一つ目。"), "一つ目。");
  EXPECT_EQ(join_phrase_texts("一つ目。", ""), "一つ目。");
  EXPECT_EQ(join_phrase_texts("今日は晴れ。", "明日は雨"), "今日は晴れ。明日は雨");
  EXPECT_EQ(join_phrase_texts("Voxtari は", "OK"), "Voxtari はOK");
  EXPECT_EQ(join_phrase_texts("It is fine.", "Really"), "It is fine. Really");
}

// An engine that answers its phrases in order, each only once the test lets
// it, on a thread of its own, as the speech thread would.
class ScriptedEngine {
 public:
  struct Asked {
    size_t samples;
    std::string prompt;
  };

  // The thread starts as the last member is initialised, so run() finds the mutex, the queue and
  // the flags already built.
  explicit ScriptedEngine(std::vector<Result<std::string>> answers)
      : answers_(std::move(answers)), thread_([this] { run(); }) {}
  // Jobs still queued are answered before the thread ends, since run() returns only on an empty
  // queue. The join comes after the lock is given up, as run() needs it to finish.
  ~ScriptedEngine() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      permits_ += 1000;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Only queues the job and returns, so the caller is never held up by the engine. The returned
  // function keeps a pointer to this engine, which must outlive its use.
  PhraseTranscription transcription() {
    return [this](std::vector<int16_t> samples, std::string prompt,
                  std::function<void(Result<std::string>)> done) {
      std::lock_guard lock(mutex_);
      asked_.push_back({samples.size(), std::move(prompt)});
      jobs_.push_back(std::move(done));
      changed_.notify_all();
    };
  }
  // Permits add up and may be given before any phrase is asked, so a large release at the start
  // lets the engine run unheld.
  void release(int phrases) {
    std::lock_guard lock(mutex_);
    permits_ += phrases;
    changed_.notify_all();
  }
  // Counts all phrases asked so far, answered or not. After ten seconds it gives up and returns
  // false, so a phrase that never comes fails the test instead of hanging it.
  bool wait_asked(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return asked_.size() >= count; });
  }
  std::vector<Asked> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  // Answers go by the order of the jobs, whatever their samples are; jobs beyond the script get an
  // empty text.
  void run() {
    for (size_t next = 0;; ++next) {
      std::function<void(Result<std::string>)> done;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ending_ || (!jobs_.empty() && permits_ > 0); });
        if (jobs_.empty()) return;
        --permits_;
        done = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Called with the mutex released: an answer can lead straight to the next phrase being
      // asked, and that locks the same mutex.
      done(next < answers_.size() ? answers_[next] : Result<std::string>(std::string()));
    }
  }

  std::vector<Result<std::string>> answers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void(Result<std::string>)>> jobs_;
  std::vector<Asked> asked_;
  int permits_ = 0;
  bool ending_ = false;
  // Kept last so that it is built after everything run() uses.
  std::thread thread_;
};

// Texts the views were told, in order.
class Shown {
 public:
  // Locked because the texts arrive on another thread than the one the test reads them from.
  void operator()(const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// A slow engine: the phrases wait their turn, each is read on from the
// phrase before, and the final text has all of them and the rest.
TEST(LivePhrases, QueueOnASlowEngineAndFinishWhole) {
  ScriptedEngine engine({"一つ目。", " 二つ目。 ", "三つ目。", "残り"});
  auto shown = std::make_shared<Shown>();
  auto phrases = LivePhrases::create(
      engine.transcription(), {"辞書", [shown](const std::string& text) { (*shown)(text); }});
  phrases->add(std::vector<int16_t>(100));
  phrases->add(std::vector<int16_t>(200));
  phrases->add(std::vector<int16_t>(300));
  ASSERT_TRUE(engine.wait_asked(1));
  // Three were added and one is with the engine, which leaves two.
  EXPECT_EQ(phrases->waiting(), 2u);  // one at a time: the next needs this one's text
  engine.release(1);
  ASSERT_TRUE(engine.wait_asked(2));
  EXPECT_EQ(phrases->waiting(), 1u);

  // finish() blocks until the last answer is in, so the permits have to come from another thread.
  // Three are needed: two phrases and the rest.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    engine.release(3);
  });
  const auto text = phrases->finish(std::vector<int16_t>(400));
  // Joined before the first fatal assertion, which would leave the test and destroy a thread still
  // joinable, ending the whole program.
  releaser.join();
  ASSERT_TRUE(text) << text.error();
  // The second answer was scripted with spaces around it; they are gone here and in the prompt
  // made from it.
  EXPECT_EQ(*text, "一つ目。二つ目。三つ目。残り");
  const auto asked = engine.asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].prompt, "辞書");
  EXPECT_EQ(asked[1].prompt, "辞書 一つ目。");
  // The prompt is the dictionary and the text of the phrase just before, not all the text so far.
  EXPECT_EQ(asked[2].prompt, "辞書 二つ目。");
  EXPECT_EQ(asked[3].prompt, "辞書 三つ目。");
  EXPECT_EQ(asked[3].samples, 400u);
  // The rest is the stop's own: the views see the phrases only.
  EXPECT_EQ(shown->texts(),
            (std::vector<std::string>{"一つ目。", "一つ目。二つ目。", "一つ目。二つ目。三つ目。"}));
}

// The third phrase is still asked after the second failed, which makes three, and the empty rest
// would have been a fourth. Its good answer does not hide the earlier error.
TEST(LivePhrases, AFailedPhraseFailsTheDictationAndAnEmptyRestIsNotAsked) {
  ScriptedEngine engine({"一つ目。", failure("音声認識に失敗しました: 壊れた"), "三つ目。"});
  engine.release(10);
  auto phrases = LivePhrases::create(engine.transcription(), {});
  phrases->add(std::vector<int16_t>(100));
  phrases->add(std::vector<int16_t>(100));
  phrases->add(std::vector<int16_t>(100));
  const auto text = phrases->finish({});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "音声認識に失敗しました: 壊れた");
  EXPECT_EQ(engine.asked().size(), 3u);
  EXPECT_EQ(engine.asked()[1].prompt, "一つ目。");  // no dictionary: the phrase alone
}

class QuietConsole final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

// Keeps the lines written to standard output.
class LinesConsole final : public Console {
 public:
  void out(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  void err(std::string_view) override {}
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A transcriber the live path must not need: it fails the test when used.
class WholeRecording final : public Transcriber {
 public:
  // The name is what the fixture's phrase_engine looks at to decide whether the service can be
  // followed.
  explicit WholeRecording(std::string name) : name_(std::move(name)) {}
  Result<std::string> transcribe(const TranscriptionInput&, const TranscriptionContext&) override {
    return failure("the whole recording was transcribed");
  }
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// The recording as the capture fills it, phrase by phrase, followed live.
class FollowedRecording : public ::testing::Test {
 protected:
  // The services read the fixture's members when called, so a test may change the setup or the
  // privacy flag after this. Looking every 5 ms keeps the waits in the tests short.
  void SetUp() override {
    LiveDictationServices services;
    services.executor = pool_.get_executor();
    services.setup = [this] { return setup_; };
    services.phrase_engine =
        [this](const TranscriptionSetup& setup) -> std::optional<PhraseEngine> {
      // No engine means that the service cannot take single phrases.
      if (setup.transcriber->name() == "cloud") return std::nullopt;
      return PhraseEngine{setup.transcriber->name(), engine_.transcription()};
    };
    services.on_text = [this](const std::string& text) { shown_(text); };
    services.console = &lines_;
    services.texts_private = [this] { return texts_private_; };
    services.look_every = 5ms;
    live_ = LiveDictation::create(std::move(services));
    state_.sample_rate->set(kRate);
    state_.stream_ready->set(true);
  }
  // The following of a recording ends with it.
  void TearDown() override {
    (void)audio::claim_recording(state_);
    // Waits for the pool's work to end while the members it reaches through this fixture still
    // exist.
    pool_.join();
  }

  // The transcriber is set before live_->begin(), as the setup decides whether the recording is
  // followed. The generation returned names this recording in the calls that follow.
  uint64_t begin(const std::string& service) {
    setup_.transcriber = std::make_shared<WholeRecording>(service);
    setup_.prompt = "辞書";
    const uint64_t generation = audio::begin_recording(state_);
    live_->begin(state_, kThreshold);
    return generation;
  }
  void capture(uint64_t generation, const std::vector<int16_t>& samples) {
    state_.audio_buffer->with([&](CaptureBuffer& buffer) {
      return audio::append_block(buffer, generation, samples, 1u << 24);
    });
  }
  // As a stop takes it: claimed, the rest handed over, the late blocks.
  std::vector<int16_t> captured(uint64_t generation) {
    // Needs a recording that is on, since the claim is used without a check.
    auto claimed = audio::claim_recording(state_);
    live_->claimed(generation, kRate, claimed->samples);
    audio::collect_late_blocks(state_, *claimed);
    return {claimed->samples.begin(), claimed->samples.end()};
  }

  asio::thread_pool pool_{1};
  AppState state_ = AppState::create();
  ScriptedEngine engine_{{"一つ目。", "二つ目。", "三つ目。"}};
  Shown shown_;
  LinesConsole lines_;
  bool texts_private_ = false;
  TranscriptionSetup setup_;
  std::shared_ptr<LiveDictation> live_;
};

TEST_F(FollowedRecording, PhrasesGoWhileRecordingAndTheStopDoesTheRestOnly) {
  const uint64_t generation = begin("local");
  const auto first = make_audio({{true, 2000}, {false, 800}});
  const auto second = make_audio({{true, 2000}, {false, 800}});
  const auto rest = make_audio({{true, 1000}, {false, 300}});
  capture(generation, first);
  ASSERT_TRUE(engine_.wait_asked(1));
  capture(generation, second);
  // The engine is held: the second phrase queues behind the first, whose
  // text it is to be read on from.
  std::this_thread::sleep_for(100ms);
  // The 100 ms wait leaves time for some twenty looks, so the second phrase is missing because it
  // queues, not because it was not found yet.
  EXPECT_EQ(engine_.asked().size(), 1u);
  engine_.release(1);
  ASSERT_TRUE(engine_.wait_asked(2));
  capture(generation, rest);

  std::vector<int16_t> whole = captured(generation);
  // Taken while the second phrase is still unanswered, so transcribe() has to wait for it as well
  // as for the rest.
  auto joined = live_->take(generation, kRate, setup_);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->name(), "local");
  engine_.release(5);
  QuietConsole console;
  TranscriptionInput input;
  input.samples = std::move(whole);
  const auto text = joined->transcribe(input, TranscriptionContext{console, {}, {}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "一つ目。二つ目。三つ目。");
  const auto asked = engine_.asked();
  ASSERT_EQ(asked.size(), 3u);
  // Each cut 300 ms into its pause: 2.3 s, then 2.8 s, then the rest.
  EXPECT_EQ(asked[0].samples, 2300u * kRate / 1000);
  EXPECT_EQ(asked[1].samples, 2800u * kRate / 1000);
  // 2800 + 2800 + 1300 ms were captured and 5100 ms cut off, which leaves 1800 ms, or 28800
  // samples.
  EXPECT_EQ(asked[2].samples, first.size() + second.size() + rest.size() - 5100u * kRate / 1000);
  EXPECT_EQ(asked[2].prompt, "辞書 二つ目。");
  EXPECT_EQ(shown_.texts(), (std::vector<std::string>{"一つ目。", "一つ目。二つ目。"}));
  EXPECT_EQ(lines_.lines(), (std::vector<std::string>{"録音中の文字起こし: 一つ目。",
                                                      "録音中の文字起こし: 一つ目。二つ目。"}));
}

TEST_F(FollowedRecording, OtherServicesAndChangedServicesTranscribeTheWholeRecording) {
  // A service that takes whole recordings is not followed at all.
  uint64_t generation = begin("cloud");
  capture(generation, make_audio({{true, 2000}, {false, 800}, {true, 500}}));
  // Time for about ten looks, enough to find the pause had the recording been followed.
  std::this_thread::sleep_for(50ms);
  (void)captured(generation);
  EXPECT_FALSE(live_->take(generation, kRate, setup_));
  EXPECT_TRUE(engine_.asked().empty());

  // The user chose another model during the recording (and keeps no texts).
  texts_private_ = true;
  generation = begin("local");
  capture(generation, make_audio({{true, 2000}, {false, 800}, {true, 500}}));
  ASSERT_TRUE(engine_.wait_asked(1));
  (void)captured(generation);
  setup_.transcriber = std::make_shared<WholeRecording>("another model");
  EXPECT_FALSE(live_->take(generation, kRate, setup_));
  // Taken once only.
  EXPECT_FALSE(live_->take(generation, kRate, setup_));
  // The phrase was asked before the model changed, and its line is still written once it is
  // answered. The loop waits up to a second for it.
  engine_.release(5);
  for (int i = 0; i < 200 && lines_.lines().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(lines_.lines(),
            (std::vector<std::string>{std::string(kLivePhraseLine) + kTextWithheld}));
}

// The cut falls at 2300 ms, so the rest is 1700 ms of noise under the threshold. It is not empty,
// yet the engine must not be asked a second time.
TEST_F(FollowedRecording, AQuietRestIsNotTranscribed) {
  const uint64_t generation = begin("local");
  const auto said = make_audio({{true, 2000}, {false, 2000}});
  capture(generation, said);
  ASSERT_TRUE(engine_.wait_asked(1));
  std::vector<int16_t> whole = captured(generation);
  auto joined = live_->take(generation, kRate, setup_);
  ASSERT_TRUE(joined);
  engine_.release(5);
  QuietConsole console;
  TranscriptionInput input;
  input.samples = std::move(whole);
  const auto text = joined->transcribe(input, TranscriptionContext{console, {}, {}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "一つ目。");
  EXPECT_EQ(engine_.asked().size(), 1u);
}

// The first phrase is answered only after the second recording has begun. Its line still goes to
// the console, but the views now belong to the new recording.
TEST_F(FollowedRecording, AnOlderRecordingsPhraseIsNotShownInTheNextOne) {
  const uint64_t first = begin("local");
  capture(first, make_audio({{true, 2000}, {false, 800}}));
  ASSERT_TRUE(engine_.wait_asked(1));
  (void)captured(first);
  ASSERT_TRUE(live_->take(first, kRate, setup_));
  const uint64_t second = begin("local");
  engine_.release(1);
  // Waits for the line, so that the answer has come in before the views' texts are checked.
  for (int i = 0; i < 200 && lines_.lines().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(lines_.lines(), (std::vector<std::string>{"録音中の文字起こし: 一つ目。"}));
  EXPECT_TRUE(shown_.texts().empty());
  (void)captured(second);
}

}  // namespace
