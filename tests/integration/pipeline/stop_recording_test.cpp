/*
 * Runs the path from a stopped recording to the pasted text, with fakes for the transcription
 * service, the console and the clipboard. A test fills the capture buffer under a recording's
 * generation number, starts the stop coroutine on a two-thread pool and takes its answer from a
 * future. The text also goes to an insertion queue, whose paste may end after that answer, so
 * tests wait for the paste's timing line or text before they check it. The services can be
 * replaced or given a setup, a history log or a privacy rule, which has to happen before the stop
 * is started.
 */
#include "pipeline/stop_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <fstream>
#include <future>
#include <latch>
#include <limits>

#include "audio/recording_claim.h"
#include "pipeline/endpoint_transcriber.h"
#include "recording_console.h"
#include "test_support.h"
#include "transcription_fake.h"

namespace {

using namespace voxtari;
using namespace std::chrono_literals;
using fakes::CannedReply;
using fakes::Reply;

// Records every text it is asked to paste; can be made to wait for the test.
// Its clipboard holds no text, so there is nothing to give back.
class PasteRecorder final : public platform::ClipboardPaster {
 public:
  Result<std::optional<std::string>> read_text() override { return std::nullopt; }
  Result<platform::Delivery> paste(const std::string& text) override {
    std::unique_lock lock(mutex_);
    // Recorded before the wait and the error check, so texts() also shows a paste that is still
    // held or is about to fail.
    texts_.push_back(text);
    // The wait gives up the mutex, which lets the test call texts() or release() while a paste is
    // held. When nothing is held it returns at once.
    changed_.wait(lock, [&] { return !held_; });
    if (!error_.empty()) return failure(error_);
    return platform::Delivery::inserted;
  }
  Result<void> give_back(const std::string&) override { return {}; }

  // Has to come before the stop whose paste it should catch: a paste that is past its wait is not
  // held any more.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  // Returns a copy made under the lock, so the caller can look through it while further pastes
  // arrive.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::string error_;
  std::vector<std::string> texts_;
};

// The sign alternates and the size does not, so the peak and the average level both equal `level`:
// loud(4) is -5000, 5000, -5000, 5000. Blocks of even length joined end to end keep the pattern,
// which lets a test compare a joined recording with one longer loud().
std::vector<int16_t> loud(size_t count, int16_t level = 5000) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = (i % 2) ? level : static_cast<int16_t>(-level);
  return samples;
}

class StopRecording : public testing::Test {
 protected:
  testing_support::ScopedEnv env;
  testing_support::ScratchDir dir;
  fakes::TranscriptionFake fake;
  fakes::RecordingConsole console;
  std::shared_ptr<PasteRecorder> paste = std::make_shared<PasteRecorder>();
  AppState state = AppState::create();
  std::shared_ptr<pipeline::StopRecordingServices> services;
  // Declared last and so destroyed first, while the state, the services and the fakes that its
  // coroutines work with still exist.
  asio::thread_pool pool{2};

  void SetUp() override {
    // Tests that install no setup of their own reach the fake service through this variable.
    env.set("ROZE_API_URL", fake.own_url());
    services = services_for(console, paste);
  }

  void TearDown() override {
    // A test that ends early on a failed ASSERT may leave a paste held; this lets its wait end.
    paste->release();
    // Waits for coroutines still running on the pool before the members they use are destroyed.
    pool.join();
  }

  std::filesystem::path wav_path() const { return dir.path() / "roze_temp.wav"; }

  // Services that write to `out` and paste through `recorder`, with the WAV
  // file in the scratch folder unless `path` says otherwise.
  std::shared_ptr<pipeline::StopRecordingServices> services_for(
      Console& out, std::shared_ptr<PasteRecorder> recorder,
      pipeline::WavPathSource path = nullptr) {
    // The source is asked for the path when it is called, and it holds `this`, so these services
    // must not be used after the fixture is gone.
    if (!path) path = [this]() -> Result<std::filesystem::path> { return wav_path(); };
    return std::make_shared<pipeline::StopRecordingServices>(
        out, std::make_shared<pipeline::InsertionQueue>(std::move(recorder), out), std::move(path));
  }

  // A started recording that the capture has filled with `samples`.
  uint64_t record(std::vector<int16_t> samples, uint32_t rate = 48000) {
    state.sample_rate->set(rate);
    // The generation number ties a block to its recording; a test keeps it to deliver a late block
    // after the next recording has begun.
    const uint64_t generation = audio::begin_recording(state);
    deliver(generation, std::move(samples));
    return generation;
  }

  // What the capture callback does with a block read for `generation`.
  void deliver(uint64_t generation, std::vector<int16_t> block) {
    state.audio_buffer->with([&](CaptureBuffer& buffer) {
      // The largest size_t as the limit means that no block in these tests can reach it.
      audio::append_block(buffer, generation, block, std::numeric_limits<size_t>::max());
    });
  }

  std::future<Result<std::string>> start_stop(std::optional<std::string> user = std::nullopt) {
    // Shared with the completion handler, since that runs on the pool, possibly after this
    // function has returned.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    asio::co_spawn(pool, pipeline::stop_recording(state, std::move(user), services),
                   [promise](std::exception_ptr error, Result<std::string> result) {
                     // An exception that leaves the coroutine becomes a failed result, so the
                     // promise is fulfilled either way and get() does not wait forever.
                     if (error) result = failure("exception");
                     promise->set_value(std::move(result));
                   });
    return future;
  }

  // Blocks until the command has answered; the paste of its text may still be going on.
  Result<std::string> stop(std::optional<std::string> user = std::nullopt) {
    return start_stop(std::move(user)).get();
  }

  // The standard-output lines so far, each cut after its first ": " when it
  // is a timing line (the figure varies).
  std::vector<std::string> out_shape() const {
    std::vector<std::string> shape;
    for (std::string line : console.out_lines()) {
      // Both conditions are needed: the opening line "[PERF] stop_recording 開始" has no ": " and
      // stays whole, while "[PERF] トリミング: 3ms" becomes "[PERF] トリミング: {elapsed}".
      if (line.starts_with("[PERF] ") && line.find(": ") != std::string::npos)
        line = line.substr(0, line.find(": ") + 2) + "{elapsed}";
      shape.push_back(line);
    }
    return shape;
  }
};

using Lines = std::vector<std::string>;

TEST_F(StopRecording, WithoutRecordingAnswersAtOnceAndChangesNothing) {
  // Samples are put in by hand with no recording begun, to show that a refused stop neither takes
  // nor clears the buffer.
  state.audio_buffer->with([](CaptureBuffer& buffer) { buffer.samples = {1, 2, 3}; });
  auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "録音していません");
  EXPECT_EQ(console.out_lines(), Lines{"[PERF] stop_recording 開始"});
  EXPECT_EQ(state.current_samples(), (SampleVector{1, 2, 3}));
  EXPECT_FALSE(state.recording());
  EXPECT_FALSE(state.auto_stopped->get());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(StopRecording, EmptyRecordingIsRefusedAfterTheWait) {
  record({});
  const auto started = std::chrono::steady_clock::now();
  auto result = stop();
  // The wait applies to an empty buffer too, because a block read before the stop may still arrive
  // during it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "音声データが空です");
  EXPECT_FALSE(state.recording());
  // The refusal comes before the level is measured, so there is no level line.
  EXPECT_EQ(out_shape(), (Lines{"[PERF] stop_recording 開始", "[PERF] 録音停止処理: {elapsed}"}));
}

TEST_F(StopRecording, LevelThresholdsAreInclusiveLowerBounds) {
  struct Case {
    std::vector<int16_t> samples;
    std::string level_line;
    bool passes;
  };
  // One sample of 1500 and 999 of `rest` set peak and average apart. With 298 the sum is 1500 +
  // 297702 = 299202, an average of 299; with 299 it is 300201, an average of 300. The fraction is
  // dropped in both.
  auto peak_over = [](int16_t rest) {
    std::vector<int16_t> s(1000, rest);
    s[0] = 1500;
    return s;
  };
  // Both bounds have to be met: the first case has a high average but a peak one too low, the
  // second the right peak but an average one too low, and the third sits exactly on both.
  const Case cases[] = {
      {std::vector<int16_t>(1000, 1499), "音声レベル: max=1499, avg=1499", false},
      {peak_over(298), "音声レベル: max=1500, avg=299", false},
      {peak_over(299), "音声レベル: max=1500, avg=300", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level_line);
    // A console for each case keeps the line numbers fixed: the level line is the third, after the
    // opening line and the stop timing.
    fakes::RecordingConsole local;
    services = services_for(local, paste);
    record(c.samples, 16000);
    auto result = stop();
    const auto out = local.out_lines();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[2], c.level_line);
    if (c.passes) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "音声が検出されませんでした（無音状態）");
      EXPECT_EQ(out.size(), 3u);
    }
    ASSERT_TRUE(local.wait_for_line("[PERF] stop_recording 全体", 0ms) || !c.passes);
    // The paste writes to `local` after the command has answered, and `local` ends with this turn
    // of the loop, so its last line is awaited first.
    if (c.passes) {
      ASSERT_TRUE(local.wait_for_line("[PERF] 貼り付け処理", 10s));
    }
  }
  // The two silent cases were turned away before anything was sent.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(StopRecording, TextIsReturnedBeforeThePasteAndEveryLineIsWritten) {
  record(loud(48000 * 2));
  // Held before the stop starts, so the paste cannot finish before the checks that it is still
  // waiting.
  paste->hold();
  auto result = stop("user-7");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, fakes::kCannedText);
  // The paste is still waiting: the command did not wait for it.
  EXPECT_FALSE(console.wait_for_line("[PERF] 貼り付け処理", 0ms));
  EXPECT_FALSE(std::filesystem::exists(wav_path()));
  EXPECT_FALSE(state.recording());

  paste->release();
  ASSERT_TRUE(console.wait_for_line("[PERF] 貼り付け処理", 10s));
  EXPECT_EQ(paste->texts(), Lines{fakes::kCannedText});
  // The order is fixed, even for the last line: the paste was released only after the command had
  // answered, and so after its total line. 96000 captured samples at 48 kHz make 32000 at 16 kHz,
  // and trimming takes nothing from a recording that is loud to its end.
  EXPECT_EQ(out_shape(), (Lines{
                             "[PERF] stop_recording 開始",
                             "[PERF] 録音停止処理: {elapsed}",
                             "音声レベル: max=5000, avg=5000",
                             "[PERF] リサンプリング: {elapsed}",
                             "[PERF] トリミング: {elapsed}",
                             "トリミング前: 32000 samples, トリミング後: 32000 samples",
                             "[PERF] WAVファイル保存: {elapsed}",
                             "[PERF] API呼び出し（transcribe_audio関数全体）: {elapsed}",
                             std::string("文字起こし完了: ") + fakes::kCannedText,
                             "[PERF] 貼り付けスレッド起動: {elapsed}",
                             "[PERF] stop_recording 全体: {elapsed}",
                             "[PERF] 貼り付け処理: {elapsed}",
                         }));
  EXPECT_TRUE(console.err_lines().empty());

  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.form_error, "");
  EXPECT_EQ(request.part("user_id")->content, "user-7");
  EXPECT_EQ(request.part("original_samples")->content, "32000");
  // 48 kHz is decimated: every third captured sample.
  const auto wav = request.wav();
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples.size(), 32000u);
  // Captured samples alternate -5000, 5000; indices 0, 3, 6 are kept.
  EXPECT_EQ(wav->samples[0], -5000);
  EXPECT_EQ(wav->samples[1], 5000);
  EXPECT_EQ(wav->samples[2], -5000);
}

// One answer of the service and what has to become of it. `returned` goes back to the caller and
// `pasted` to the clipboard; they differ for blank text, which is returned as it came but not
// pasted.
struct TextCase {
  std::string received;
  std::string returned;
  std::string pasted;  // empty: no paste
  std::string line;    // the line that tells what happened
  bool dropped;        // an invented phrase: no total line
};

TEST_F(StopRecording, ReceivedTextDecidesPasteAndTheFileGoesEitherWay) {
  // Blanks around a text, the ideographic space included, are ignored when it is compared with the
  // invented phrases, but a text that passes keeps them, as " テスト" shows. The last row is ordinary
  // thanks that resembles the first phrase and must get through.
  const TextCase cases[] = {
      {"ご視聴ありがとうございました\n", "", "",
       "ハルシネーション検出（無視）: ご視聴ありがとうございました", true},
      {"\u3000Thank you. \r\n", "", "", "ハルシネーション検出（無視）: Thank you.", true},
      {"\u3000 \n\t", "\u3000 \n\t", "", "空の結果のためペーストをスキップ", false},
      {"", "", "", "空の結果のためペーストをスキップ", false},
      {" テスト", " テスト", " テスト", "[PERF] 貼り付けスレッド起動: ", false},
      {"ありがとうございました。", "ありがとうございました。", "ありがとうございました。",
       "[PERF] 貼り付けスレッド起動: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    fakes::RecordingConsole local;
    auto local_paste = std::make_shared<PasteRecorder>();
    services = services_for(local, local_paste);
    // The history sees a text that is pasted, and then how its paste went.
    std::vector<pipeline::FinishedDictation> logged;
    // A promise can be fulfilled once only, so each case has its own, and a second report for the
    // same paste would throw.
    std::promise<bool> delivered;
    services->dictation_log = [&](const pipeline::FinishedDictation& dictation) {
      logged.push_back(dictation);
      return [&delivered](bool inserted) { delivered.set_value(inserted); };
    };
    const auto before = std::chrono::system_clock::now();
    fake.reply_with(CannedReply::text(c.received));
    record(loud(24000), 16000);
    auto result = stop();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.returned);
    EXPECT_TRUE(local.wait_for_line(c.line, 0ms));
    // The recording's file is gone whatever the outcome.
    EXPECT_FALSE(std::filesystem::exists(wav_path()));
    // A dropped phrase ends without the total line.
    EXPECT_EQ(local.wait_for_line("[PERF] stop_recording 全体", 0ms), !c.dropped);
    if (!c.pasted.empty()) {
      ASSERT_TRUE(local.wait_for_line("[PERF] 貼り付け処理", 10s));
      EXPECT_EQ(local_paste->texts(), Lines{c.pasted});
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].text, c.pasted);
      // 24000 samples at 16 kHz last 1.5 seconds.
      EXPECT_DOUBLE_EQ(logged[0].audio_seconds, 1.5);
      EXPECT_EQ(logged[0].service, "Voxtari");
      EXPECT_GE(logged[0].time, before);
      auto inserted = delivered.get_future();
      // The log's callback gets the outcome of the paste and may run after the paste's line was
      // written, so it is awaited and not just looked at.
      ASSERT_EQ(inserted.wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(inserted.get());
    } else {
      EXPECT_TRUE(local_paste->texts().empty());
      EXPECT_TRUE(logged.empty());
    }
  }
}

// Standard output ends up in the session's journal: when the user keeps no
// history, the lines still tell each step but no text, whether as the
// service returned it, as the dictionary rewrote it or as a dropped phrase.
TEST_F(StopRecording, ProgressLinesLeaveTheTextOutWhenTheUserKeepsNoTexts) {
  // A null `texts_private` stands for services without a history; the lines then show the text, as
  // they do when the function answers false.
  struct Case {
    const char* name;
    std::function<bool()> texts_private;
    bool shown;
  };
  const Case cases[] = {
      {"no history attached", nullptr, true},
      {"history kept", [] { return false; }, true},
      {"do not keep", [] { return true; }, false},
  };
  const std::string spoken = "秘密の会議は三時から";
  const std::string rewritten = "秘密の会議は15時から";
  const std::string invented = "ご視聴ありがとうございました";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingConsole local;
    auto local_paste = std::make_shared<PasteRecorder>();
    services = services_for(local, local_paste);
    services->texts_private = c.texts_private;
    services->setup = []() -> Result<pipeline::TranscriptionSetup> {
      pipeline::TranscriptionSetup setup;
      setup.replacements = {{"三時", "15時"}};
      return setup;
    };
    // The first reply is rewritten and pasted, the second dropped as an invented phrase, so
    // together they reach the three kinds of line that carry text, and only one paste is to be
    // expected.
    for (const std::string& reply : {spoken, invented}) {
      fake.reply_with(CannedReply::text(reply));
      record(loud(24000), 16000);
      ASSERT_TRUE(stop());
    }
    ASSERT_TRUE(local.wait_for_line("[PERF] 貼り付け処理", 10s));
    EXPECT_EQ(local_paste->texts(), Lines{rewritten}) << "the paste is the same either way";

    const std::string withheld = pipeline::kTextWithheld;
    auto said = [&](const std::string& text) { return c.shown ? text : withheld; };
    // With the text withheld the same four lines still appear in the same order; only the part
    // after the prefix is replaced.
    const Lines expected = {"文字起こし完了: " + said(spoken), "辞書で置換: " + said(rewritten),
                            "文字起こし完了: " + said(invented),
                            "ハルシネーション検出（無視）: " + said(invented)};
    Lines telling;
    std::string everything;
    for (const auto& line : local.lines()) {
      everything += line.text + "\n";
      for (const char* prefix : {"文字起こし完了: ", "辞書で置換: ", "ハルシネーション検出"})
        if (line.text.starts_with(prefix)) telling.push_back(line.text);
    }
    EXPECT_EQ(telling, expected);
    // Searches the whole output and not just the known lines. The word "秘密" is in both the spoken
    // and the rewritten text, so a line that shows only a part of them is found as well.
    for (const std::string& text : {spoken, rewritten, invented, std::string("秘密")})
      EXPECT_EQ(everything.find(text) != std::string::npos, c.shown) << text;
  }
}

TEST_F(StopRecording, FailedTranscriptionRemovesTheFileAndKeepsTheRecordingStopped) {
  fake.reply_with(Reply::kBusy);
  record(loud(16000), 16000);
  auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "API error: busy");
  EXPECT_FALSE(state.recording());
  EXPECT_FALSE(std::filesystem::exists(wav_path()));
  // The save is the last step told: a failed request writes neither its own timing line nor a
  // total, and nothing is pasted.
  EXPECT_EQ(out_shape().back(), "[PERF] WAVファイル保存: {elapsed}");
}

TEST_F(StopRecording, UnwritableWavFileGivesTheWritersError) {
  services = services_for(console, paste, [this]() -> Result<std::filesystem::path> {
    // The folder "missing" is never created, so opening the file for writing fails.
    return dir.path() / "missing" / "x.wav";
  });
  record(loud(16000), 16000);
  auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(state.recording());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(StopRecording, ASecondStopAfterTheAutomaticStopFindsNothing) {
  record(loud(16000), 16000);
  // The flag is set while the recording still counts as running, so both stops below find
  // something to claim, and only one may get it.
  state.auto_stopped->set(true);
  // The page's poll and a press of the shortcut both ask to stop.
  auto first = start_stop();
  auto second = start_stop();
  const std::vector<Result<std::string>> results = {first.get(), second.get()};
  // Which of the two wins depends on the threads, so the successes are counted and the loser is
  // known only by its error.
  const auto ok = std::count_if(results.begin(), results.end(), [](auto& r) { return bool(r); });
  EXPECT_EQ(ok, 1);
  for (const auto& r : results) {
    if (!r) {
      EXPECT_EQ(r.error(), "録音していません");
    }
  }
  // The stop that took the recording also clears the automatic-stop flag.
  EXPECT_FALSE(state.auto_stopped->get());
  EXPECT_FALSE(state.recording());
  EXPECT_EQ(fake.requests().size(), 1u);
  ASSERT_TRUE(console.wait_for_line("[PERF] 貼り付け処理", 10s));
  EXPECT_EQ(paste->texts().size(), 1u);
}

TEST_F(StopRecording, AStartDuringTheSettleWaitLeavesTheStoppedRecordingWhole) {
  const uint64_t first = record(loud(16000, 3000), 16000);
  auto stopped = start_stop("first");
  // 50 ms falls inside the 200 ms wait, so the first stop has taken its recording but has not yet
  // read the samples when the next one begins.
  std::this_thread::sleep_for(50ms);
  // The next press starts a new recording; then a block read before the stop
  // arrives, and the new recording gets its own.
  const uint64_t second = audio::begin_recording(state);
  deliver(first, loud(1600, 3000));
  deliver(second, loud(8000, 7000));
  ASSERT_TRUE(stopped.get());
  ASSERT_TRUE(stop("second"));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].part("user_id")->content, "first");
  // The late block carries the first generation and is added to the stopped recording: 16000 +
  // 1600 = 17600 samples. The differing levels, 3000 and 7000, would show a block that went to the
  // wrong recording.
  EXPECT_EQ(requests[0].wav()->samples, loud(17600, 3000));
  EXPECT_EQ(requests[1].part("user_id")->content, "second");
  EXPECT_EQ(requests[1].wav()->samples, loud(8000, 7000));
}

TEST_F(StopRecording, PasteFailureIsReportedOnStandardError) {
  paste->fail_with("clipboard unavailable");
  record(loud(16000), 16000);
  // The command still succeeds, since its answer does not depend on the paste.
  ASSERT_TRUE(stop());
  ASSERT_TRUE(console.wait_for_line("[PERF] 貼り付け処理", 10s));
  // The timing line is written for a failed paste too, and after the error, so once it is there
  // the error can be checked.
  EXPECT_EQ(console.err_lines(), Lines{"自動入力エラー: clipboard unavailable"});
}

TEST_F(StopRecording, OverlappingPipelinesEachSendTheirOwnAudio) {
  fake.hold_replies();
  record(loud(16000, 3000), 16000);
  auto first = start_stop("first");
  // Waiting for the request to arrive fixes the order: requests[0] below is surely the first
  // recording, and its pipeline is still open when the next stop comes.
  ASSERT_TRUE(fake.wait_for_requests(1, 10s));

  // While the first waits for its answer, a second stop finds nothing to
  // stop and says so at once.
  auto idle = stop();
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), "録音していません");

  // A new recording, stopped while the first is still waiting.
  record(loud(8000, 7000), 16000);
  auto second = start_stop("second");
  ASSERT_TRUE(fake.wait_for_requests(2, 10s));
  // Let go only when both requests are in, so the two pipelines really overlap.
  fake.release_replies();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].part("user_id")->content, "first");
  EXPECT_EQ(requests[0].wav()->samples, loud(16000, 3000));
  EXPECT_EQ(requests[1].part("user_id")->content, "second");
  EXPECT_EQ(requests[1].wav()->samples, loud(8000, 7000));
  // This line proves only that one paste has ended; the loop after it waits for the second text.
  ASSERT_TRUE(console.wait_for_line("[PERF] 貼り付け処理", 10s));
  while (paste->texts().size() < 2) std::this_thread::sleep_for(1ms);
}

}  // namespace

namespace {

TEST_F(StopRecording, AFileLeftByACrashIsRemovedAtStart) {
  { std::ofstream(wav_path()) << "RIFF"; }
  // Finds the file through the services' own path source and needs neither a recording nor a stop.
  pipeline::remove_leftover_wav_file(*services);
  EXPECT_FALSE(std::filesystem::exists(wav_path()));
}

}  // namespace

namespace {

TEST_F(StopRecording, ChosenSetupSendsThereAndItsRulesRewriteBeforeThePhraseFilter) {
  // A second fake, so that a request sent to the environment's service by mistake shows up in
  // `fake` instead of being taken for the right one.
  fakes::TranscriptionFake chosen;
  auto transcriber = std::make_shared<pipeline::EndpointTranscriber>(
      pipeline::TranscriptionEndpoint{pipeline::TranscriptionEndpoint::Service::kOpenAi,
                                      chosen.openai_url(),
                                      "whisper-1",
                                      std::nullopt,
                                      "ja",
                                      {}},
      "OpenAI 互換サーバー");
  services->setup = [&]() -> Result<pipeline::TranscriptionSetup> {
    return pipeline::TranscriptionSetup{
        transcriber, "", "ja", {{"世界", "World"}, {"消す", "Thank you."}}};
  };
  chosen.reply_with(CannedReply::text("  こんにちは、世界 \n"));
  record(loud(16000), 16000);
  auto result = stop();
  ASSERT_TRUE(result) << result.error();
  // The outer blanks are gone and the rule has turned "世界" into "World" before the text is
  // returned.
  EXPECT_EQ(*result, "こんにちは、World");
  ASSERT_TRUE(console.wait_for_line("[PERF] 貼り付け処理", 10s));
  EXPECT_EQ(paste->texts(), Lines{"こんにちは、World"});
  EXPECT_TRUE(fake.requests().empty()) << "the environment's service is not used";
  ASSERT_EQ(chosen.requests().size(), 1u);
  EXPECT_FALSE(chosen.requests()[0].authorization);

  // A rule whose result is a phrase made up on silence: the filter sees the result.
  chosen.reply_with(CannedReply::text("消す"));
  record(loud(16000), 16000);
  result = stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "");
  EXPECT_TRUE(console.wait_for_line("ハルシネーション検出（無視）: Thank you.", 0ms));
}

TEST_F(StopRecording, TheTextStyleRewritesAfterTheRulesAndBeforeThePhraseFilter) {
  services->setup = []() -> Result<pipeline::TranscriptionSetup> {
    pipeline::TranscriptionSetup setup;
    // The steps in turn: the rule makes "えーと、会議は3時から ", then the style removes the filler and the
    // trailing blank and widens the digit, giving "会議は３時から". In the other order the rule's "3"
    // would stay narrow.
    setup.replacements = {{"三時", "3時"}};
    setup.text_style.remove_fillers = true;
    setup.text_style.digits = pipeline::TextStyle::Digits::kFullWidth;
    return setup;
  };
  fake.reply_with(CannedReply::text("えーと、会議は三時から "));
  record(loud(16000), 16000);
  auto result = stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "会議は３時から") << "the rule's digit is restyled too";
  EXPECT_TRUE(console.wait_for_line("文字を整形: 会議は３時から", 0ms));
  ASSERT_TRUE(console.wait_for_line("[PERF] 貼り付け処理", 10s));
  EXPECT_EQ(paste->texts(), Lines{"会議は３時から"});

  // Without its filler the text is a phrase made up on silence.
  fake.reply_with(CannedReply::text("えー、ご視聴ありがとうございました"));
  record(loud(16000), 16000);
  result = stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "");
  EXPECT_TRUE(
      console.wait_for_line("ハルシネーション検出（無視）: ご視聴ありがとうございました", 0ms));
}

// The setup's own message reaches the caller unchanged, and the environment's service does not
// step in for the one that could not be set up.
TEST_F(StopRecording, SetupFailureIsTheAnswerAndNothingIsSent) {
  services->setup = []() -> Result<pipeline::TranscriptionSetup> { return failure("キーがない"); };
  record(loud(16000), 16000);
  auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "キーがない");
  EXPECT_FALSE(state.recording());
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace

namespace {

// An engine that takes the samples themselves, as an on-device one does:
// keeps what it was given and answers with a fixed text.
class SampleTranscriber final : public pipeline::Transcriber {
 public:
  Result<std::string> transcribe(const pipeline::TranscriptionInput& input,
                                 const pipeline::TranscriptionContext& context) override {
    // Runs during a stop on another thread than the test's, so the list is guarded and inputs()
    // hands out a copy.
    std::lock_guard lock(mutex_);
    inputs_.push_back(input);
    // Written to the console of the context, so the test can see where the engine's own output
    // falls among the progress lines.
    context.console.out("engine ran");
    return std::string("ローカルの文字");
  }
  std::string name() const override { return "この PC"; }
  std::vector<pipeline::TranscriptionInput> inputs() {
    std::lock_guard lock(mutex_);
    return inputs_;
  }

 private:
  std::mutex mutex_;
  std::vector<pipeline::TranscriptionInput> inputs_;
};

TEST_F(StopRecording, ATranscriberThatTakesTheSamplesGetsTheConditionedRecordingAndNoFile) {
  auto engine = std::make_shared<SampleTranscriber>();
  services->setup = [&]() -> Result<pipeline::TranscriptionSetup> {
    return pipeline::TranscriptionSetup{engine, "Voxtari、ぼくたり", "en", {}};
  };
  std::vector<pipeline::FinishedDictation> logged;
  services->dictation_log = [&](const pipeline::FinishedDictation& dictation) {
    logged.push_back(dictation);
    // An empty callback: this log does not ask how the paste went.
    return pipeline::InsertionQueue::Delivered();
  };
  // Speech then three seconds of silence at 48 kHz: decimated, then cut
  // half a second after the last sound.
  std::vector<int16_t> captured = loud(48000);
  // 48000 loud samples are filled up with zeros to 192000, which become 64000 at 16 kHz. Of these
  // the first 16000 are sound, and 8000 more are kept as the half second after it.
  captured.resize(48000 * 4, 0);
  record(captured, 48000);
  auto result = stop("user-3");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "ローカルの文字");

  const auto inputs = engine->inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].samples.size(), 16000u + 8000u);
  EXPECT_EQ(inputs[0].samples[0], -5000);
  EXPECT_EQ(inputs[0].samples.back(), 0);
  // Counted after the change of rate but before the trimming, unlike the size of `samples`.
  EXPECT_EQ(inputs[0].original_samples, 64000u);
  EXPECT_DOUBLE_EQ(inputs[0].duration_seconds(), 1.5);
  EXPECT_EQ(inputs[0].user_id, "user-3");
  EXPECT_EQ(inputs[0].prompt, "Voxtari、ぼくたり");
  EXPECT_EQ(inputs[0].language, "en");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(wav_path()));

  ASSERT_TRUE(console.wait_for_line("[PERF] 貼り付け処理", 10s));
  EXPECT_EQ(paste->texts(), Lines{"ローカルの文字"});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].service, "この PC");
  // The average is taken over the whole capture, silence included: 5000 * 48000 / 192000 = 1250.
  // The lines on saving a WAV file and calling the API are absent because neither happens for this
  // engine.
  EXPECT_EQ(out_shape(), (Lines{
                             "[PERF] stop_recording 開始",
                             "[PERF] 録音停止処理: {elapsed}",
                             "音声レベル: max=5000, avg=1250",
                             "[PERF] リサンプリング: {elapsed}",
                             "[PERF] トリミング: {elapsed}",
                             "トリミング前: 64000 samples, トリミング後: 24000 samples",
                             "engine ran",
                             "文字起こし完了: ローカルの文字",
                             "[PERF] 貼り付けスレッド起動: {elapsed}",
                             "[PERF] stop_recording 全体: {elapsed}",
                             "[PERF] 貼り付け処理: {elapsed}",
                         }));
}

}  // namespace

namespace {

// Answers each recording with its length; the first answer waits for the
// test.
class GatedTranscriber final : public pipeline::Transcriber {
 public:
  Result<std::string> transcribe(const pipeline::TranscriptionInput& input,
                                 const pipeline::TranscriptionContext&) override {
    std::unique_lock lock(mutex_);
    // Counted under the lock, so exactly one call is the first, whichever recording it brings.
    const bool first = calls_++ == 0;
    // Told before the wait below; otherwise wait_for_calls(1) would not learn of a first call that
    // is itself waiting.
    changed_.notify_all();
    // The wait gives up the mutex, so a second call can come in and be answered while the first is
    // held.
    if (first) changed_.wait(lock, [&] { return open_; });
    // The length in the answer tells which recording a text belongs to.
    return std::to_string(input.samples.size()) + " samples";
  }
  std::string name() const override { return "gated"; }
  // Returns once `count` calls have come in, answered or not. It has no time limit.
  void wait_for_calls(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool open_ = false;
};

TEST_F(StopRecording, ALaterStopAnsweredFirstIsKeptAndPastedAfterTheEarlierOne) {
  auto engine = std::make_shared<GatedTranscriber>();
  services->setup = [&]() -> Result<pipeline::TranscriptionSetup> {
    return pipeline::TranscriptionSetup{engine, "", "ja", {}};
  };
  std::mutex logged_mutex;
  std::vector<std::string> logged;
  services->dictation_log = [&](const pipeline::FinishedDictation& dictation) {
    // The log is called while the stops run on other threads, so the test's list needs its own
    // lock.
    std::lock_guard lock(logged_mutex);
    logged.push_back(dictation.text);
    return pipeline::InsertionQueue::Delivered();
  };
  record(loud(16000), 16000);
  auto first = start_stop();
  // The first recording has to be in the engine before the next begins; otherwise the later one
  // might become the call that is held.
  engine->wait_for_calls(1);
  record(loud(8000), 16000);
  auto second = start_stop();
  engine->wait_for_calls(2);
  // The second is answered, and waits its turn behind the first.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  engine->open();
  ASSERT_EQ(first.get(), "16000 samples");
  ASSERT_EQ(second.get(), "8000 samples");
  {
    std::lock_guard lock(logged_mutex);
    // The history follows the order of the stops as well, although the engine answered the second
    // one first.
    EXPECT_EQ(logged, (Lines{"16000 samples", "8000 samples"}));
  }
  while (paste->texts().size() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(paste->texts(), (Lines{"16000 samples", "8000 samples"}));
}

TEST_F(StopRecording, AFailedEarlierStopHoldsUpNoLaterOne) {
  // The counter lives in the lambda itself: the first stop gets a failure and the later one a
  // working engine.
  services->setup = [calls = 0]() mutable -> Result<pipeline::TranscriptionSetup> {
    if (calls++ == 0) return failure("no service");
    return pipeline::TranscriptionSetup{std::make_shared<SampleTranscriber>(), "", "ja", {}};
  };
  record(loud(16000), 16000);
  EXPECT_FALSE(stop());
  record(loud(16000), 16000);
  auto later = start_stop();
  // A turn that the failed stop had not given up would show here as a timeout.
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(later.get(), "ローカルの文字");
}

}  // namespace
