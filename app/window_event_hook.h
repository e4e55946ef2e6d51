#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/console.h"

namespace voxtari::app {

enum class WindowEvent { minimized, destroyed, other };

// Emits an event, as an event of window `label`, to every page.
using EmitEvent = std::function<void(std::string_view event, const nlohmann::json& payload,
                                     std::string_view label)>;

inline constexpr const char* kWindowMinimizedEvent = "window-minimized";
inline constexpr const char* kWindowClosedLine =
    "ウィンドウ終了: オーディオストリームをクリーンアップ";

// The back end's one reaction to window events: the main window's minimise
// is announced to the pages, and a destroyed window is logged. Nothing else.
//
// Thread safety: main thread only (inside the shell's event dispatch).
void on_window_event(std::string_view label, WindowEvent event, const EmitEvent& emit,
                     Console& console);

}  // namespace voxtari::app
