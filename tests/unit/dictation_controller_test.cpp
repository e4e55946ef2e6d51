/*
 * Exercises DictationController on one thread with all six of its services replaced, so that
 * answers, time and posted work move only when a test moves them. Script turns short text steps
 * into controller calls or into answers to callbacks it has stored, then drains the posted work,
 * so each step ends settled. The states the two views receive become lines of text, and most
 * expectations compare those lines joined together. The remaining tests look at the services'
 * side: how many starts and stops were asked for, with what settings and user, and what happens to
 * answers once the controller is gone.
 */
#include "dictation/dictation_controller.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace voxtari;
using namespace voxtari::dictation;
using namespace std::chrono_literals;

// Services that answer only when the script says so, on a clock that moves
// only when the script says so. Work posted to the owner runs at once after
// each step, as the main loop would run it.
class Script {
 public:
  // The services capture this, so a Script has to stay at the address where it was built.
  Script() {
    controller_ = DictationController::create({
        .start =
            [this](const RecordingSettings& settings, std::function<void(Result<void>)> done) {
              // A start clears the detector's verdict before the recording begins.
              fired_ = false;
              // Kept by value, so a later set_settings cannot change what an earlier start is seen
              // to have received.
              started_with_.push_back(settings);
              starts_.push_back(std::move(done));
            },
        .stop =
            [this](std::optional<std::string> user, std::function<void(Result<std::string>)> done) {
              stopped_for_.push_back(user.value_or("-"));
              // Stops are numbered from 1 in the order they are asked for and kept by number, so a
              // script can answer them out of order. Starts need no number: the oldest is answered
              // first.
              stops_.emplace(next_stop_++, std::move(done));
            },
        .check_auto_stopped = [this] { return fired_; },
        .post_to_owner = [this](std::function<void()> work) { posted_.push_back(std::move(work)); },
        .now = [this] { return now_; },
        .after = [this](
                     std::chrono::milliseconds wait,
                     std::function<void()> work) { timers_.emplace(now_ + wait, std::move(work)); },
    });
    // Two views, as the page and the tray: both must see every change.
    controller_->add_view([this](const DictationState& state) { seen_.push_back(line_of(state)); });
    controller_->add_view(
        [this](const DictationState& state) { second_.push_back(line_of(state)); });
  }

  DictationController& controller() { return *controller_; }

  // One step: press, release, auto (the detector fires), start-ok,
  // start-fail:REASON, stop-ok:N:TEXT, stop-fail:N:REASON (N counts stops
  // from 1), wait:MS, heard:TEXT (the phrases so far, from the engine).
  void step(const std::string& event) {
    // Only the first colon separates the verb; the rest may hold more. "stop-ok:2:後" gives the
    // verb "stop-ok" and the rest "2:後", which the stop branch splits again into 2 and "後".
    // "stop-ok:1:" is valid and yields an empty text.
    const auto colon = event.find(':');
    const std::string verb = event.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : event.substr(colon + 1);
    if (verb == "press") {
      controller_->press();
    } else if (verb == "release") {
      controller_->release();
    } else if (verb == "auto") {
      // The flag is set before the call, so a controller that asks check_auto_stopped finds the
      // verdict. It stays set until the next start is asked for, which lets a start answered after
      // the detector fired still learn of it.
      fired_ = true;
      controller_->auto_stop_fired();
    } else if (verb == "start-ok" || verb == "start-fail") {
      ASSERT_FALSE(starts_.empty()) << event;
      // The callback is taken out of the list before it is called, so a start asked for from
      // inside it is added to a list that no longer holds the answered one.
      auto done = std::move(starts_.front());
      starts_.erase(starts_.begin());
      if (verb == "start-ok")
        done({});
      else
        done(failure(rest));
    } else if (verb == "stop-ok" || verb == "stop-fail") {
      const auto split = rest.find(':');
      const int number = std::stoi(rest.substr(0, split));
      const std::string text = rest.substr(split + 1);
      // An answered stop is erased, so answering the same number twice fails here, as does a stop
      // that was never asked for.
      ASSERT_TRUE(stops_.contains(number)) << event;
      auto done = std::move(stops_[number]);
      stops_.erase(number);
      if (verb == "stop-ok")
        done(text);
      else
        done(failure(text));
    } else if (verb == "heard") {
      // Posted instead of called directly, so the phrases reach the controller through the owner's
      // queue, behind anything already waiting there.
      posted_.push_back([this, rest] { controller_->phrases_heard(rest); });
    } else if (verb == "wait") {
      // The clock jumps to the end of the wait before any timer runs, so a timer planned by that
      // work counts from the end of the wait, not from the moment the first one was due.
      now_ += std::chrono::milliseconds(std::stoi(rest));
      // A timer due exactly now fires: after "wait:999" and "wait:1", one planned for 1000 ms
      // runs. The earliest is removed before it is called because its work may add timers, and the
      // loop also picks those up if they are already due.
      while (!timers_.empty() && timers_.begin()->first <= now_) {
        auto work = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        work();
      }
    } else {
      FAIL() << "unknown step " << event;
    }
    // Reached only when the step succeeded, since a failed ASSERT or FAIL returns from step early
    // and leaves posted work in the queue.
    run_posted();
  }

  void run(const std::vector<std::string>& steps) {
    // A failed step does not end the run: gtest's fatal failures leave only the function they are
    // in, so the remaining steps still execute.
    for (const auto& s : steps) step(s);
  }

  std::string seen() const { return join(seen_); }
  std::string second_view() const { return join(second_); }
  size_t starts_asked() const { return started_with_.size(); }
  const std::vector<RecordingSettings>& started_with() const { return started_with_; }
  const std::vector<std::string>& stopped_for() const { return stopped_for_; }
  size_t stops_unanswered() const { return stops_.size(); }

 private:
  void run_posted() {
    // Runs until the queue is empty, including work posted by the work itself, in the order it was
    // posted.
    while (!posted_.empty()) {
      auto work = std::move(posted_.front());
      posted_.erase(posted_.begin());
      work();
    }
  }

  // Builds "status(detail) ~live +line", leaving out the empty parts. A result line is put in
  // brackets to tell it from other history lines: 完了 with the line "結果: x" becomes "完了 +[結果: x]",
  // while a start gives "録音中... +録音開始". The level is not part of it.
  static std::string line_of(const DictationState& state) {
    std::string text = state.status;
    if (!state.detail.empty()) text += "(" + state.detail + ")";
    if (!state.live.empty()) text += " ~" + state.live;
    if (state.line)
      text += state.line->result ? " +[" + state.line->text + "]" : " +" + state.line->text;
    return text;
  }

  static std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += (all.empty() ? "" : " / ") + line;
    return all;
  }

  std::shared_ptr<DictationController> controller_;
  std::chrono::steady_clock::time_point now_{};
  bool fired_ = false;
  std::vector<std::function<void(Result<void>)>> starts_;
  std::map<int, std::function<void(Result<std::string>)>> stops_;
  int next_stop_ = 1;
  std::vector<RecordingSettings> started_with_;
  std::vector<std::string> stopped_for_;
  std::vector<std::function<void()>> posted_;
  // Ordered by due time; timers due at the same moment keep the order in which they were planned.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  std::vector<std::string> seen_;
  std::vector<std::string> second_;
};

struct Sequence {
  const char* name;
  bool push_to_talk;
  std::vector<std::string> steps;
  // The expected lines as line_of writes them, joined with " / ". A step that changes nothing
  // visible adds nothing.
  std::string seen;
};

// What the views see for each run of events: statuses and history lines
// exactly as the page shows them.
TEST(DictationController, EachSequenceShowsEveryViewTheSameStates) {
  // With push-to-talk, a release 100 ms after the press is a tap and leaves the recording running,
  // while one after 400 ms ends it; the time counts from the press, even if the start is still
  // unanswered. Texts appear in the order of their stops. When stop 2 is answered first, no line
  // is added; the answer to stop 1 then adds two, "処理中... +[結果: 先]" and "完了 +[結果: 後]". While a
  // newer recording runs, an old answer adds its history line but leaves the status at 録音中.
  const Sequence sequences[] = {
      {"a plain dictation",
       false,
       {"press", "start-ok", "press", "stop-ok:1:こんにちは", "wait:999", "wait:1"},
       "準備中... / 録音中... +録音開始 / 処理中... / 完了 +[結果: こんにちは] / 待機中"},
      {"a start the stream refuses",
       false,
       {"press", "start-fail:まだです", "wait:1999", "wait:1"},
       "準備中... / エラー(まだです) +エラー: まだです / 待機中"},
      {"a failed transcription",
       false,
       {"press", "start-ok", "press", "stop-fail:1:通信エラー", "wait:2000"},
       "準備中... / 録音中... +録音開始 / 処理中... / エラー(通信エラー) +エラー: 通信エラー / "
       "待機中"},
      {"an empty text is a result all the same",
       false,
       {"press", "start-ok", "press", "stop-ok:1:"},
       "準備中... / 録音中... +録音開始 / 処理中... / 完了 +[結果: ]"},
      {"phrases heard while recording show until the stop's answer",
       false,
       {"press", "start-ok", "heard:一つ目。", "heard:一つ目。二つ目。", "press", "heard:遅れた",
        "stop-ok:1:一つ目。二つ目。三つ目。"},
       "準備中... / 録音中... +録音開始 / 録音中... ~一つ目。 / 録音中... ~一つ目。二つ目。 / "
       "処理中... ~一つ目。二つ目。 / 処理中... ~遅れた / 完了 +[結果: 一つ目。二つ目。三つ目。]"},
      {"phrases are not shown outside a recording, and a new recording starts blank",
       false,
       {"heard:前", "press", "heard:まだ", "start-ok", "heard:一", "press", "press", "start-ok",
        "stop-ok:1:一"},
       "準備中... / 録音中... +録音開始 / 録音中... ~一 / 処理中... ~一 / 準備中... / "
       "録音中... +録音開始 / 録音中... +[結果: 一]"},
      {"a press while the stop is pending records again; the old text lands first",
       false,
       {"press", "start-ok", "press", "press", "start-ok", "stop-ok:1:一つ目", "press",
        "stop-ok:2:二つ目"},
       "準備中... / 録音中... +録音開始 / 処理中... / 準備中... / 録音中... +録音開始 / "
       "録音中... +[結果: 一つ目] / 処理中... / 完了 +[結果: 二つ目]"},
      {"a later stop answered first waits for the earlier one",
       false,
       {"press", "start-ok", "press", "press", "start-ok", "press", "stop-ok:2:後", "stop-ok:1:先"},
       "準備中... / 録音中... +録音開始 / 処理中... / 準備中... / 録音中... +録音開始 / "
       "処理中... / 処理中... +[結果: 先] / 完了 +[結果: 後]"},
      {"a press during 準備中 stops once the recording has begun",
       false,
       {"press", "press", "press", "start-ok", "stop-ok:1:短い"},
       "準備中... / 録音中... +録音開始 / 処理中... / 完了 +[結果: 短い]"},
      {"the automatic stop acts at once",
       false,
       {"press", "start-ok", "auto", "auto", "press", "start-ok", "stop-ok:1:自動"},
       "準備中... / 録音中... +録音開始 / 処理中... / 準備中... / 録音中... +録音開始 / "
       "録音中... +[結果: 自動]"},
      {"a detector that fired before the start's answer still stops",
       false,
       {"press", "auto", "start-ok", "stop-ok:1:x"},
       "準備中... / 録音中... +録音開始 / 処理中... / 完了 +[結果: x]"},
      {"a recording begun within the result's second is not shown as idle",
       false,
       {"press", "start-ok", "press", "stop-ok:1:a", "wait:500", "press", "wait:600"},
       "準備中... / 録音中... +録音開始 / 処理中... / 完了 +[結果: a] / 準備中..."},
      {"a release without push-to-talk does nothing",
       false,
       {"press", "wait:400", "release", "start-ok"},
       "準備中... / 録音中... +録音開始"},
      {"push-to-talk: a hold records until the release",
       true,
       {"press", "start-ok", "wait:800", "release", "stop-ok:1:押して"},
       "準備中... / 録音中... +録音開始 / 処理中... / 完了 +[結果: 押して]"},
      {"push-to-talk: a release before the start's answer stops it once begun",
       true,
       {"press", "wait:400", "release", "start-ok"},
       "準備中... / 録音中... +録音開始 / 処理中..."},
      {"push-to-talk: a tap toggles",
       true,
       {"press", "start-ok", "wait:100", "release", "wait:2000", "press", "release"},
       "準備中... / 録音中... +録音開始 / 処理中..."},
      {"push-to-talk: the automatic stop comes first, the release stops nothing new",
       true,
       {"press", "start-ok", "auto", "wait:800", "release"},
       "準備中... / 録音中... +録音開始 / 処理中..."},
      {"push-to-talk: the release of a failed start stops nothing",
       true,
       {"press", "start-fail:no", "wait:500", "release"},
       "準備中... / エラー(no) +エラー: no"},
      {"a late answer to an old stop keeps the new recording's status",
       true,
       {"press", "start-ok", "wait:500", "release", "press", "start-ok", "stop-fail:1:失敗"},
       "準備中... / 録音中... +録音開始 / 処理中... / 準備中... / 録音中... +録音開始 / "
       "録音中... +エラー: 失敗"},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    // A new Script for each sequence, so stop numbers begin at 1 again and no timer or pending
    // answer carries over.
    Script script;
    script.controller().set_settings({2.5f, 1200, sequence.push_to_talk});
    script.run(sequence.steps);
    EXPECT_EQ(script.seen(), sequence.seen);
    EXPECT_EQ(script.second_view(), script.seen());
  }
}

// Bursts of presses in every phase: every recording begun is stopped at
// most once, and none that was stopped is lost.
TEST(DictationController, BurstsNeverStopTwiceNorLoseAStop) {
  Script script;
  script.controller().set_settings({0, 1000, false});
  for (int round = 0; round < 5; ++round)
    script.run({"press", "press", "press", "start-ok", "press", "press", "start-ok"});
  // Each round: the second press stops the first start once it is answered,
  // the fourth starts again, the fifth asks the same second start to stop.
  EXPECT_EQ(script.starts_asked(), 10u);
  // Two stops a round for five rounds, one for each start. A recording stopped twice would raise
  // this number, and a lost stop would lower it.
  EXPECT_EQ(script.stopped_for().size(), 10u);
  EXPECT_EQ(script.stops_unanswered(), 10u);
  EXPECT_TRUE(script.controller().stops_pending());
  // Answered newest first, the hardest order for a controller that shows texts in the order of the
  // stops: the nine later ones have to wait for stop 1. Only after that one may nothing be
  // pending.
  for (int stop = 10; stop >= 1; --stop) script.step("stop-ok:" + std::to_string(stop) + ":t");
  EXPECT_FALSE(script.controller().stops_pending());
  EXPECT_EQ(script.controller().state().phase, Phase::result);
}

// The settings and the user at the time of each start and stop, not at the
// time of the first.
TEST(DictationController, StartsAndStopsUseTheLatestSettingsAndUser) {
  Script script;
  script.controller().set_settings({1.5f, 900, false});
  script.run({"press", "start-ok"});
  script.controller().set_user("user-1");
  script.controller().set_settings({0, 1500, false});
  // The first press stops the recording begun with 900, and that stop carries "user-1", set after
  // its start. The second press starts again with the new threshold of 1500. The user is then
  // cleared, so the last stop records "-".
  script.run({"press", "press", "start-ok"});
  script.controller().set_user(std::nullopt);
  script.step("press");
  ASSERT_EQ(script.started_with().size(), 2u);
  EXPECT_EQ(script.started_with()[0].silence_threshold, 900);
  EXPECT_EQ(script.started_with()[1].silence_threshold, 1500);
  EXPECT_EQ(script.started_with()[1].auto_stop_seconds, 0);
  EXPECT_EQ(script.stopped_for(), (std::vector<std::string>{"user-1", "-"}));
}

// An answer that comes back after the controller is gone (the program
// ending) is dropped without touching it.
TEST(DictationController, AnswersAfterTheEndAreDropped) {
  // Built without Script, which holds its controller for its whole life. Here the start answers
  // inside press and posted work runs at once, so the first press already leads to a recording and
  // the second asks for the stop.
  std::function<void(Result<std::string>)> late_stop;
  std::vector<std::function<void()>> posted;
  auto controller = DictationController::create({
      .start = [](const RecordingSettings&, std::function<void(Result<void>)> done) { done({}); },
      .stop = [&](std::optional<std::string>,
                  std::function<void(Result<std::string>)> done) { late_stop = std::move(done); },
      .check_auto_stopped = [] { return false; },
      .post_to_owner = [&](std::function<void()> work) { work(); },
      .now = [] { return std::chrono::steady_clock::time_point{}; },
      .after = [&](std::chrono::milliseconds,
                   std::function<void()> work) { posted.push_back(std::move(work)); },
  });
  controller->press();
  controller->press();
  ASSERT_TRUE(late_stop);
  // Drops the test's only reference. The stop's answer and any planned timers are then run by
  // hand, and each has to notice that the controller no longer exists.
  controller.reset();
  late_stop(std::string("late"));
  for (auto& work : posted) work();
}

// The level reaches the level views only while recording; the views of the
// phase are not told of it, and a new phase starts from silence.
TEST(DictationController, LevelsAreShownWhileRecordingOnlyAndApartFromThePhase) {
  Script script;
  std::vector<std::pair<Phase, float>> levels;
  script.controller().add_level_view(
      [&](const DictationState& state) { levels.emplace_back(state.phase, state.level); });
  script.controller().show_level(0.5f);
  script.run({"press"});
  script.controller().show_level(0.25f);
  script.run({"start-ok"});
  // Taken once recording has begun, so the comparison after the two levels shows that they added
  // no line to the phase views.
  const std::string before = script.seen();
  script.controller().show_level(0.75f);
  script.controller().show_level(0.125f);
  EXPECT_EQ(script.seen(), before);
  EXPECT_EQ(script.controller().state().level, 0.125f);
  script.run({"press"});
  // Stopping sets the level back to zero without telling the level views: the expected list below
  // has no entry for it.
  EXPECT_EQ(script.controller().state().level, 0.0f);
  script.controller().show_level(0.5f);
  // Levels sent while idle, starting and stopping are missing from the list. The values are sums
  // of powers of two, which a float holds exactly, so comparing with == is sound.
  EXPECT_EQ(levels, (std::vector<std::pair<Phase, float>>{{Phase::recording, 0.75f},
                                                          {Phase::recording, 0.125f}}));
}

// Starting and stopping share a class, so the page can tell them apart only by the status text.
// Idle has an empty class.
TEST(DictationController, StatusClassesAreThePagesOwn) {
  const std::pair<Phase, std::string> cases[] = {
      {Phase::idle, ""},
      {Phase::starting, "processing"},
      {Phase::recording, "recording"},
      {Phase::stopping, "processing"},
      {Phase::result, "success"},
      {Phase::error, "error"},
  };
  for (const auto& [phase, name] : cases) EXPECT_EQ(status_class(phase), name);
}

}  // namespace
