#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/console.h"
#include "shell/window_events.h"

namespace voxtari::app {

inline constexpr const char* kWindowMinimizedEvent = "window-minimized";
inline constexpr const char* kWindowActivatedEvent = "window-activated";
inline constexpr const char* kWindowDeactivatedEvent = "window-deactivated";
inline constexpr const char* kWindowClosedLine =
    "ウィンドウ終了: オーディオストリームをクリーンアップ";

// The back end's one reaction to window events: the main window's minimise
// and (on Wayland) its gaining or losing the keyboard are announced to the
// pages, and a destroyed window is logged. Nothing else.
//
// Thread safety: main thread only (inside the shell's event dispatch).
void on_window_event(std::string_view label, shell::WindowEvent event, const shell::EmitEvent& emit,
                     Console& console);

}  // namespace voxtari::app
