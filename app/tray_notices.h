#pragma once
// What a desktop without pages tells the user in its tray instead: the
// events meant for the main page that the user must not miss there (a
// dictation's error, a text left on the clipboard, a clipboard not given
// back), in the page's own words.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/local_speech.h"
#include "shell/desktop.h"

namespace voxtari::app {

// The notice for `event` with `payload`, as the pages get them; nothing for
// events that need none.
//
// Thread safety: any thread.
std::optional<std::string> tray_notice_of(std::string_view event, const nlohmann::json& payload);

// The tray menu's line for the engine's model in `status`: what to do while
// it is missing or failed (choosing it downloads), else its state and a
// download's progress.
//
// Thread safety: pure.
shell::TrayModelLine tray_model_line(const pipeline::LocalModelStatus& status);

}  // namespace voxtari::app
