#include "app/tray_notices.h"

#include "app/dictation_wiring.h"
#include "app/paste_notices.h"

namespace voxtari::app {
namespace {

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
  const auto line = payload.find("line");
  if (line == payload.end()) return std::nullopt;
  return string_at(*line, "text");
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

}  // namespace voxtari::app
