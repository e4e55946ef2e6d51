/*
 * Words events, model states and changes of condition as the tray's Japanese text. tray_notice_of
 * and tray_model_line work from their arguments alone, while TrayWatch remembers the facts of its
 * last call and speaks only where the new ones differ. Its first call is compared with a starting
 * microphone, no model and no full disk.
 */
#include "app/tray_notices.h"

#include <algorithm>

#include "app/dictation_wiring.h"
#include "app/paste_notices.h"
#include "app/write_failures.h"
#include "audio/resident_stream.h"
#include "dictation/dictation_controller.h"

namespace voxtari::app {
namespace {

// Nothing for a payload that is no object, lacks the key or holds another type there, so a
// malformed payload does not throw here.
std::optional<std::string> string_at(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  const auto found = payload.find(key);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::optional<std::string> tray_notice_of(std::string_view event, const nlohmann::json& payload) {
  if (event == kLeftOnClipboardEvent) return "クリップボードにコピーしました（Ctrl+V で貼り付け）";
  if (event == kClipboardNotRestoredEvent)
    return "クリップボードを元どおりに戻せませんでした: " +
           string_at(payload, "missing").value_or("");
  // The line of a failure only: a result is in the application already.
  if (event != kDictationStateEvent || string_at(payload, "state") != "error") return std::nullopt;
  // payload is an object by now, or string_at would have found no state in it.
  const auto line = payload.find("line");
  if (line == payload.end()) return std::nullopt;
  auto text = string_at(*line, "text");
  // A dictation writes nothing but its recording.
  if (text && is_disk_full(*text)) return dictation::kErrorLinePrefix + disk_full_text("録音");
  return text;
}

shell::TrayModelLine tray_model_line(const pipeline::LocalModelStatus& status) {
  shell::TrayModelLine line;
  line.label.append("モデル ").append(status.model);
  switch (status.state) {
    case pipeline::LocalModelState::missing:
      line.label.append(" をダウンロード");
      line.downloads = true;
      break;
    case pipeline::LocalModelState::downloading:
      // The percentage is rounded down, 150 of 400 bytes giving 37%, and left out while the total
      // is zero, which could not be divided by.
      line.label.append(": ダウンロード中");
      if (status.total_bytes > 0)
        line.label.append(" ")
            .append(std::to_string(status.done_bytes * 100 / status.total_bytes))
            .append("%");
      break;
    case pipeline::LocalModelState::loading:
      line.label.append(": 読み込み中");
      break;
    case pipeline::LocalModelState::ready:
      line.label.append(": 準備完了");
      break;
    case pipeline::LocalModelState::failed:
      line.label.append(": ").append(status.message).append("（もう一度ダウンロード）");
      line.downloads = true;
      break;
  }
  return line;
}

namespace {

std::optional<std::string> microphone_notice(audio::InputCondition was,
                                             const audio::InputReport& now) {
  using audio::InputCondition;
  // Only the condition counts: a new text under the same one is not announced.
  if (now.condition == was) return std::nullopt;
  switch (now.condition) {
    case InputCondition::starting:
      return std::nullopt;
    case InputCondition::running:
      // A normal start is no news; only a return from trouble is.
      if (was == InputCondition::starting) return std::nullopt;
      return kMicrophoneBackNotice;
    case InputCondition::failed:
      if (now.text == audio::kNoInputDevice)
        return std::string(audio::kNoInputDevice) + "。マイクをつなぐと、そのまま録音できます";
      return "マイクを使えません: " + now.text;
    case InputCondition::lost:
      return kMicrophoneLostNotice;
  }
  return std::nullopt;
}

std::optional<std::string> model_notice(const std::optional<pipeline::LocalModelStatus>& was,
                                        const std::optional<pipeline::LocalModelStatus>& now) {
  if (!now || now->state != pipeline::LocalModelState::failed) return std::nullopt;
  // The same model failing with another message is announced again.
  if (was && was->model == now->model && was->state == now->state && was->message == now->message)
    return std::nullopt;
  return "モデル " + now->model + ": " + now->message;
}

}  // namespace

std::vector<std::string> TrayWatch::notices(const TrayFacts& now) {
  std::vector<std::string> said;
  if (auto notice = microphone_notice(input_, now.input)) said.push_back(std::move(*notice));
  // Stored even when nothing was said: the next call compares with the last look, not the last
  // notice.
  input_ = now.input.condition;
  if (auto notice = model_notice(model_, now.model)) said.push_back(std::move(*notice));
  model_ = now.model;
  // With 履歴 full before and both 履歴 and 録音 now, only 録音 is announced.
  for (const std::string& what : now.full_disk)
    if (std::find(full_disk_.begin(), full_disk_.end(), what) == full_disk_.end())
      said.push_back(disk_full_text(what));
  // Replaced whole, so a kind that drops out and fills up again later is announced anew.
  full_disk_ = now.full_disk;
  return said;
}

}  // namespace voxtari::app
