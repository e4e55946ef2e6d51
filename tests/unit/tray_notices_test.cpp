#include "app/tray_notices.h"

#include <gtest/gtest.h>

#include "app/dictation_wiring.h"
#include "app/paste_notices.h"
#include "dictation/dictation_controller.h"

namespace {

using nlohmann::json;
using voxtari::app::tray_notice_of;
namespace dictation = voxtari::dictation;

json state_with(dictation::Phase phase, std::optional<dictation::HistoryLine> line) {
  dictation::DictationState state;
  state.phase = phase;
  state.line = std::move(line);
  return voxtari::app::dictation_state_json(state);
}

TEST(TrayNotices, FailuresAndClipboardNoticesInThePagesWordsAndNothingElse) {
  using dictation::HistoryLine;
  using dictation::Phase;
  EXPECT_EQ(
      tray_notice_of(voxtari::app::kDictationStateEvent,
                     state_with(Phase::error, HistoryLine{"エラー: 音声が検出されませんでした"})),
      "エラー: 音声が検出されませんでした");
  EXPECT_EQ(tray_notice_of(voxtari::app::kLeftOnClipboardEvent, {{"text", "本文"}}),
            "クリップボードにコピーしました（Ctrl+V で貼り付け）");
  EXPECT_EQ(tray_notice_of(voxtari::app::kClipboardNotRestoredEvent, {{"missing", "画像"}}),
            "クリップボードを元どおりに戻せませんでした: 画像");

  struct Quiet {
    const char* what;
    std::string event;
    json payload;
  };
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
  struct Case {
    LocalModelStatus status;
    std::string label;
    bool downloads;
  };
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

}  // namespace
