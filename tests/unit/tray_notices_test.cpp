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

}  // namespace
