/*
 * Sends dictation commands as JSON to the real controller, whose services work on a real AppState
 * and a two-thread pool; the stop's transcription is scripted. A command answers before invoke
 * returns, while later effects arrive as work posted to Owner, which runs nothing until a test
 * enters run_until. So a test issues a command, waits for the phase it expects, then reads the
 * state, the tray and the JSON collected from the view.
 */
#include "app/dictation_commands.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/dictation_wiring.h"
#include "audio/recording_commands.h"

namespace {

using namespace voxtari;
using nlohmann::json;

// The main loop, as far as the controller needs one: work posted from any
// thread, run on the test's thread when it asks.
class Owner {
 public:
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ready_.notify_all();
  }
  // Runs posted work until `done` holds (or a generous time-out).
  bool run_until(const std::function<bool()>& done) {
    // One deadline covers the whole call, not each piece of work. It ends the wait only when the
    // queue is empty, since queued work is taken even after it has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before each piece, so work queued behind the one that fulfils it
    // stays for the next call. If it already holds, nothing runs.
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released before the work runs, because the work may call post, which takes the
      // same non-recursive mutex and would deadlock.
      lock.unlock();
      work();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// The controller with the program's own services on a real state and pool;
// the stop body is scripted.
class Wired : public testing::Test {
 protected:
  void SetUp() override {
    owner_post->attach([this](std::function<void()> work) { owner.post(std::move(work)); });
    controller = dictation::DictationController::create(app::make_dictation_services(
        state, detector, pool.get_executor(),
        [this](std::optional<std::string> user) -> asio::awaitable<Result<std::string>> {
          // A stop without a user records "-", which differs from the empty string that
          // stopped_for holds when no stop has run.
          stopped_for = user.value_or("-");
          co_return std::string("できた");
        },
        owner_post));
    controller->add_view([this](const dictation::DictationState& s) {
      seen.push_back(app::dictation_state_json(s));
    });
    commands = std::make_unique<app::DictationCommands>(controller);
  }

  // Timers still planned must not reach the owner once it is gone.
  void TearDown() override {
    // stop() abandons handlers still waiting in the pool, and join() then waits for the ones
    // already running. With join() alone, the test would sit through any timer still pending.
    pool.stop();
    pool.join();
  }

  Result<json> call(std::string_view command, const json& args) {
    // The callback writes to this local by reference, so it has to run before invoke returns. If
    // it did not, the caller gets a failure instead of an empty optional being dereferenced.
    std::optional<Result<json>> answer;
    commands->invoke(command, args, [&](Result<json> r) { answer = std::move(r); });
    EXPECT_TRUE(answer) << "answered at once";
    return answer ? std::move(*answer) : failure("no answer");
  }
  dictation::Phase phase() const { return controller->state().phase; }

  AppState state = AppState::create();
  std::shared_ptr<audio::SilenceDetector> detector =
      std::make_shared<audio::SilenceDetector>(state.auto_stopped);
  // Declared before owner, so destroyed after it. That order works because TearDown has already
  // joined the threads, leaving none that could post to a destroyed owner.
  asio::thread_pool pool{2};
  Owner owner;
  std::shared_ptr<app::OwnerPost> owner_post = std::make_shared<app::OwnerPost>();
  std::shared_ptr<dictation::DictationController> controller;
  std::unique_ptr<app::DictationCommands> commands;
  std::vector<json> seen;
  std::string stopped_for;
};

TEST_F(Wired, APressRecordsOnTheStreamAndTheNextStopsWithTheUserHandedOver) {
  // Without this flag the start is refused, as the next test shows.
  state.stream_ready->set(true);
  ASSERT_TRUE(call("dictation_settings",
                   {{"autoStopDuration", 0}, {"silenceThreshold", 1000}, {"pushToTalk", false}}));
  ASSERT_TRUE(call("dictation_user", {{"userId", "u-7"}}));
  ASSERT_TRUE(call("dictation_press", json::object()));
  ASSERT_TRUE(owner.run_until([&] { return phase() == dictation::Phase::recording; }));
  EXPECT_TRUE(state.recording());
  EXPECT_EQ(app::tray_state_of(*controller), shell::TrayState::recording);

  ASSERT_TRUE(call("dictation_press", json::object()));
  // No posted work has run since the press, so the change to processing was made inside the
  // command itself.
  EXPECT_EQ(app::tray_state_of(*controller), shell::TrayState::processing);
  ASSERT_TRUE(owner.run_until([&] { return phase() == dictation::Phase::result; }));
  EXPECT_EQ(stopped_for, "u-7");
  const auto now = call("dictation_state", json::object());
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, json::parse(R"({"status": "完了", "state": "success", "detail": "",
      "line": {"text": "結果: できた", "result": true}, "textArrived": true, "live": ""})"));
  // 完了 for a second, then idle, brought back to the owner.
  ASSERT_TRUE(owner.run_until([&] { return phase() == dictation::Phase::idle; }));
  EXPECT_EQ(app::tray_state_of(*controller), shell::TrayState::idle);
  // Five changes for one dictation: starting, recording, stopping, result and idle.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0]["status"], "準備中...");
  EXPECT_EQ(seen[0]["state"], "processing");
}

TEST_F(Wired, AStreamNotReadyIsTheStartsErrorAndTheTrayGoesBackToIdle) {
  ASSERT_TRUE(call("dictation_press", json::object()));
  // The press is accepted and shown as processing even though the stream is not ready; the refusal
  // comes later as the start's answer, through the owner.
  EXPECT_EQ(app::tray_state_of(*controller), shell::TrayState::processing);
  ASSERT_TRUE(owner.run_until([&] { return phase() == dictation::Phase::error; }));
  EXPECT_EQ(seen.back()["detail"], audio::kStreamNotReady);
  EXPECT_EQ(seen.back()["line"]["text"], std::string("エラー: ") + audio::kStreamNotReady);
  // The error phase has no tray state of its own here: the page shows the error while the tray is
  // already idle.
  EXPECT_EQ(app::tray_state_of(*controller), shell::TrayState::idle);
  EXPECT_FALSE(state.recording());
}

TEST_F(Wired, BadArgumentsAreRefusedWithTheCommandLayersTexts) {
  // A missing key and an explicit null give different texts. 40000 is a valid integer but above
  // 32767, the largest i16, so it is refused for its value and not its type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"silenceThreshold": 1000})",
       "invalid args `autoStopDuration` for command `dictation_settings`: command "
       "dictation_settings missing required key autoStopDuration"},
      {R"({"autoStopDuration": null, "silenceThreshold": 1000})",
       "invalid args `autoStopDuration` for command `dictation_settings`: invalid type: null, "
       "expected f32"},
      {R"({"autoStopDuration": 5, "silenceThreshold": 40000})",
       "invalid args `silenceThreshold` for command `dictation_settings`: invalid value: integer "
       "`40000`, expected i16"},
  };
  for (const auto& [args, error] : cases) {
    auto answer = call("dictation_settings", json::parse(args));
    ASSERT_FALSE(answer) << args;
    EXPECT_EQ(answer.error(), error);
  }
  // A number is not turned into text, even though 42 could be written as a user id.
  auto user = call("dictation_user", {{"userId", 42}});
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error(),
            "invalid args `userId` for command `dictation_user`: invalid type: integer `42`, "
            "expected a string");
  EXPECT_TRUE(app::DictationCommands::handles("dictation_release"));
  EXPECT_FALSE(app::DictationCommands::handles("start_recording"));
}

}  // namespace
