/*
 * Checks what the tray tells the user: the notice drawn from one event, the line shown for the
 * speech model, and the notices a watch gives as it is shown one set of facts after another.
 * Expected texts are mostly whole literals, so a change of wording has to be made here too. The
 * later tests follow a full disk from the system's error text, through its recognition, to the
 * Japanese notice and the record of failed writes that the dictation log shares.
 */
#include "app/tray_notices.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "app/dictation_log.h"
#include "app/dictation_wiring.h"
#include "app/paste_notices.h"
#include "app/write_failures.h"
#include "audio/resident_stream.h"
#include "core/os_error.h"
#include "dictation/dictation_controller.h"

namespace {

using nlohmann::json;
using voxtari::app::tray_notice_of;
namespace dictation = voxtari::dictation;

// Builds the payload through the same dictation_state_json the app library offers, so these tests
// follow its JSON layout instead of spelling out the keys by hand.
json state_with(dictation::Phase phase, std::optional<dictation::HistoryLine> line) {
  dictation::DictationState state;
  state.phase = phase;
  state.line = std::move(line);
  return voxtari::app::dictation_state_json(state);
}

TEST(TrayNotices, FailuresAndClipboardNoticesInThePagesWordsAndNothingElse) {
  using dictation::HistoryLine;
  using dictation::Phase;
  // An error state's line comes through word for word, prefix included. The full-disk test further
  // down shows the exception, where the line is replaced by a Japanese sentence.
  EXPECT_EQ(
      tray_notice_of(voxtari::app::kDictationStateEvent,
                     state_with(Phase::error, HistoryLine{"エラー: 音声が検出されませんでした"})),
      "エラー: 音声が検出されませんでした");
  // The notice is a fixed text: the dictated words in the payload do not appear in it.
  EXPECT_EQ(tray_notice_of(voxtari::app::kLeftOnClipboardEvent, {{"text", "本文"}}),
            "クリップボードにコピーしました（Ctrl+V で貼り付け）");
  // Here the payload does matter: the value of "missing" is put at the end of the sentence.
  EXPECT_EQ(tray_notice_of(voxtari::app::kClipboardNotRestoredEvent, {{"missing", "画像"}}),
            "クリップボードを元どおりに戻せませんでした: 画像");

  // An event that must give no notice; what names the case in a failure message.
  struct Quiet {
    const char* what;
    std::string event;
    json payload;
  };
  // Each entry lacks something a notice needs. Recording and result states carry a line but are
  // not errors, the error state has no line to show, and the array has no fields to look up, which
  // must give nullopt rather than throw.
  const Quiet quiet[] = {
      {"the start's line", voxtari::app::kDictationStateEvent,
       state_with(Phase::recording, HistoryLine{"録音開始"})},
      {"a result", voxtari::app::kDictationStateEvent,
       state_with(Phase::result, HistoryLine{"結果: 本文", true})},
      {"an error state without a line", voxtari::app::kDictationStateEvent,
       state_with(Phase::error, std::nullopt)},
      {"a broken payload", voxtari::app::kDictationStateEvent, json::array()},
      {"another event", "audio-level", {{"level", 0.5}}},
  };
  for (const Quiet& q : quiet)
    EXPECT_EQ(tray_notice_of(q.event, q.payload), std::nullopt) << q.what;
}

// The model's line says what choosing it does, and what it is doing.
TEST(TrayNotices, TheModelLineFollowsTheModelsState) {
  using voxtari::pipeline::LocalModelState;
  using voxtari::pipeline::LocalModelStatus;
  // The defaults leave the message empty and both byte counts at 0, so a case names just what its
  // state uses.
  const auto status = [](LocalModelState state, std::string message = {}, uint64_t done = 0,
                         uint64_t total = 0) {
    LocalModelStatus made;
    made.model = "openai/whisper-small";
    made.state = state;
    made.message = std::move(message);
    made.done_bytes = done;
    made.total_bytes = total;
    return made;
  };
  // downloads tells whether choosing the line starts a download. It is true for a missing model
  // and for a failed one, which can be tried again, and false while work is under way or the model
  // is ready.
  struct Case {
    LocalModelStatus status;
    std::string label;
    bool downloads;
  };
  // 243 of 970 bytes is 25.05 percent and shows as 25%. With a total of 0 there is nothing to
  // divide by, so the percentage is left out altogether.
  const Case cases[] = {
      {status(LocalModelState::missing), "モデル openai/whisper-small をダウンロード", true},
      {status(LocalModelState::downloading, "", 243, 970),
       "モデル openai/whisper-small: ダウンロード中 25%", false},
      // The size may not be known yet.
      {status(LocalModelState::downloading), "モデル openai/whisper-small: ダウンロード中", false},
      {status(LocalModelState::loading), "モデル openai/whisper-small: 読み込み中", false},
      {status(LocalModelState::ready), "モデル openai/whisper-small: 準備完了", false},
      {status(LocalModelState::failed, "ディスクの空きが足りません"),
       "モデル openai/whisper-small: ディスクの空きが足りません（もう一度ダウンロード）", true},
  };
  for (const Case& c : cases) {
    const auto line = voxtari::app::tray_model_line(c.status);
    EXPECT_EQ(line.label, c.label);
    EXPECT_EQ(line.downloads, c.downloads) << c.label;
  }
}

// What the tray says as the facts change, look after look: each change once,
// nothing while they stay.
TEST(TrayNotices, TheWatchSaysEachChangeOnce) {
  using voxtari::app::TrayFacts;
  using voxtari::audio::InputCondition;
  using voxtari::audio::InputReport;
  using voxtari::pipeline::LocalModelState;
  using voxtari::pipeline::LocalModelStatus;
  using Notices = std::vector<std::string>;
  // Facts with no model to look at and no full disk, so the input's condition alone decides what
  // is said.
  const auto input = [](InputCondition condition, std::string text = {}) {
    return TrayFacts{InputReport{condition, std::move(text)}, std::nullopt, {}};
  };
  // The base for the model and disk facts below. A microphone that runs from the first look says
  // nothing, so it adds no notice of its own to those stories.
  const auto running = input(InputCondition::running);
  const auto model = [&](LocalModelState state, std::string message = {}) {
    TrayFacts facts = running;
    LocalModelStatus status;
    status.model = "openai/whisper-tiny";
    status.state = state;
    status.message = std::move(message);
    facts.model = status;
    return facts;
  };
  const auto full = [&](std::vector<std::string> kinds) {
    TrayFacts facts = running;
    facts.full_disk = std::move(kinds);
    return facts;
  };
  // A missing device gets its own sentence with advice, unlike other input failures, which are
  // quoted after a general prefix.
  const std::string no_device =
      std::string(voxtari::audio::kNoInputDevice) + "。マイクをつなぐと、そのまま録音できます";
  // The model's failure message. Its notice puts the model's name in front but leaves out the
  // retry hint that tray_model_line adds to its label.
  const std::string cut =
      "model.safetensors のダウンロードが途中で切れました（100 / 200 バイト）。"
      "もう一度実行すると続きから再開します";
  const std::string history_full = "ディスクの空きが足りないため、履歴を保存できませんでした";
  struct Step {
    TrayFacts facts;
    Notices said;
  };
  struct Story {
    const char* what;
    std::vector<Step> steps;
  };
  // The steps of a story depend on their order, since a notice comes from the difference to
  // earlier looks. In the last story 履歴 is told at the first look and not at the second; the third
  // look tells just 録音, which is new; the empty fourth look clears both, so 履歴 is told again at
  // the fifth.
  const Story stories[] = {
      {"no microphone at the start, then one is plugged in",
       {{input(InputCondition::starting), {}},
        {input(InputCondition::failed, voxtari::audio::kNoInputDevice), {no_device}},
        {input(InputCondition::failed, voxtari::audio::kNoInputDevice), {}},
        {running, {voxtari::app::kMicrophoneBackNotice}},
        {running, {}}}},
      {"a start that works says nothing", {{input(InputCondition::starting), {}}, {running, {}}}},
      {"the audio service cannot be reached",
       {{input(InputCondition::failed, "cannot reach the Windows audio service: x (os error 1)"),
         {"マイクを使えません: cannot reach the Windows audio service: x (os error 1)"}}}},
      {"unplugged while running, and plugged in again",
       {{running, {}},
        {input(InputCondition::lost, "the capture stream stopped"),
         {voxtari::app::kMicrophoneLostNotice}},
        {input(InputCondition::lost, "the capture stream stopped"), {}},
        {running, {voxtari::app::kMicrophoneBackNotice}},
        {input(InputCondition::lost, "again"), {voxtari::app::kMicrophoneLostNotice}}}},
      {"a download cut off, said in the page's words, and again after a retry",
       {{model(LocalModelState::downloading), {}},
        {model(LocalModelState::failed, cut), {"モデル openai/whisper-tiny: " + cut}},
        {model(LocalModelState::failed, cut), {}},
        {model(LocalModelState::downloading), {}},
        {model(LocalModelState::failed, cut), {"モデル openai/whisper-tiny: " + cut}},
        {model(LocalModelState::ready), {}}}},
      {"another service chosen: the model is not looked at",
       {{model(LocalModelState::failed, cut), {"モデル openai/whisper-tiny: " + cut}},
        {running, {}}}},
      {"a full disk, once per kind of file until it is written again",
       {{full({"履歴"}), {history_full}},
        {full({"履歴"}), {}},
        {full({"履歴", "録音"}), {"ディスクの空きが足りないため、録音を保存できませんでした"}},
        {full({}), {}},
        {full({"履歴"}), {history_full}}}},
  };
  for (const Story& story : stories) {
    // The watch remembers what it has told, so each story needs a new one; a shared watch would
    // carry the end of one story into the start of the next.
    voxtari::app::TrayWatch watch;
    int look = 0;
    for (const Step& step : story.steps)
      EXPECT_EQ(watch.notices(step.facts), step.said) << story.what << ", look " << look++;
  }
}

TEST(TrayNotices, AFullDiskIsToldByTheSystemsCodeAndTheLibrariesWords) {
  using voxtari::app::is_disk_full;
#ifdef _WIN32
  EXPECT_TRUE(is_disk_full("x: There is not enough space on the disk. (os error 112)"));
  EXPECT_TRUE(is_disk_full("x: The disk is full. (os error 39)"));
#else
  // EDQUOT, a used-up quota, counts as a full disk like ENOSPC, and a path in front of the
  // system's text does not hide it. EACCES shows that other system errors do not count.
  EXPECT_TRUE(is_disk_full(voxtari::os_error_text(ENOSPC)));
  EXPECT_TRUE(is_disk_full("/home/u/rec.wav: " + voxtari::os_error_text(EDQUOT)));
  EXPECT_FALSE(is_disk_full(voxtari::os_error_text(EACCES)));
#endif
  EXPECT_TRUE(is_disk_full("履歴を保存できません: database or disk is full"));
  EXPECT_TRUE(is_disk_full("空き容量が足りません: モデル a/b にはあと 1 MB 要ります"));
  // The code must match as a whole number: 280 begins with 28, which is ENOSPC on Linux.
  EXPECT_FALSE(is_disk_full("Unknown error (os error 280)"));
  EXPECT_FALSE(is_disk_full("HTTP 500"));
}

#ifndef _WIN32
// A write the system refuses for want of room (/dev/full always does): the
// recording's failure and the history's are told in Japanese, the history's
// until it is written again.
TEST(TrayNotices, AWriteThatFindsNoRoomIsToldInJapanese) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  const char byte = 0;
  const bool written = ::write(fd, &byte, 1) == 1;
  // Saved before close, which may set errno itself. The assertion on the write waits until after
  // close so that the descriptor is released either way.
  const int error = errno;
  ::close(fd);
  ASSERT_FALSE(written);
  const std::string why = "/tmp/voxtari.wav: " + voxtari::os_error_text(error);

  // Both the path and the system's English text are gone from the notice, which names the
  // recording as the thing not saved.
  EXPECT_EQ(tray_notice_of(voxtari::app::kDictationStateEvent,
                           state_with(dictation::Phase::error,
                                      dictation::HistoryLine{std::string("エラー: ") + why})),
            "エラー: ディスクの空きが足りないため、録音を保存できませんでした");

  voxtari::app::WriteFailures failures;
  failures.note("履歴", voxtari::failure("履歴を保存できません: " + why));
  EXPECT_EQ(failures.full(), std::vector<std::string>{"履歴"});
  failures.note("履歴", voxtari::failure("Permission denied (os error 13)"));
  EXPECT_EQ(failures.full(), std::vector<std::string>{"履歴"}) << "another failure is no news";
  // An empty error stands for a write that succeeded, and that alone takes the kind off the list;
  // the permission failure above left it there.
  failures.note("履歴", {});
  EXPECT_TRUE(failures.full().empty());

  // The dictation log reports the history store's outcome.
  auto shared = std::make_shared<voxtari::app::WriteFailures>();
  struct : voxtari::Console {
    void out(std::string_view) override {}
    void err(std::string_view) override {}
  } console;
  // A store switched off for this reason stands in for a real full disk. One logged dictation is
  // enough for the outcome to reach the shared record, where it is filed under the same kind as
  // above.
  auto log = voxtari::app::make_dictation_log(
      voxtari::history::HistoryStore::switched_off("database or disk is full", console), shared);
  (void)log({"本文", std::chrono::system_clock::now(), 1.0, "local"});
  EXPECT_EQ(shared->full(), std::vector<std::string>{"履歴"});
}
#endif

}  // namespace
