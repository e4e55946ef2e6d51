#pragma once
// What a desktop without pages tells the user in its tray instead: the
// events meant for the main page that the user must not miss there (a
// dictation's error, a text left on the clipboard, a clipboard not given
// back), in the page's own words.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/input_health.h"
#include "pipeline/local_speech.h"
#include "shell/desktop.h"

namespace voxtari::app {

// The tray's words for the microphone.
inline constexpr const char* kMicrophoneLostNotice =
    "マイクが使えなくなりました。つなぎ直すと、そのまま録音できるようになります";
inline constexpr const char* kMicrophoneBackNotice = "マイクが使えるようになりました";

// The notice for `event` with `payload`, as the pages get them; nothing for
// events that need none. A dictation that failed for a full disk says so in
// Japanese, where the page shows the system's text.
//
// Thread safety: any thread.
std::optional<std::string> tray_notice_of(std::string_view event, const nlohmann::json& payload);

// The tray menu's line for the engine's model in `status`: what to do while
// it is missing or failed (choosing it downloads), else its state and a
// download's progress.
//
// Thread safety: pure.
shell::TrayModelLine tray_model_line(const pipeline::LocalModelStatus& status);

// What the tray looks at, now.
struct TrayFacts {
  audio::InputReport input;
  // The chosen engine's model, when the engine on this computer is chosen.
  std::optional<pipeline::LocalModelStatus> model;
  // The kinds of file that a full disk keeps from being written
  // (WriteFailures::full).
  std::vector<std::string> full_disk;
};

// Turns the facts, looked at again and again, into the tray's notices: one
// per change a user must hear of, never the same one twice in a row.
//
// - The microphone: missing or unusable at the start (the audio's own text
//   for a missing device), gone while it ran, back after either.
// - The model: a download or load that failed, in the page's words.
// - A full disk: once for each kind of file, until it is written again.
//
// Thread safety: one thread at a time.
class TrayWatch {
 public:
  std::vector<std::string> notices(const TrayFacts& now);

 private:
  audio::InputCondition input_ = audio::InputCondition::starting;
  std::optional<pipeline::LocalModelStatus> model_;
  std::vector<std::string> full_disk_;
};

}  // namespace voxtari::app
