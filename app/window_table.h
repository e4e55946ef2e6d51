#pragma once

#include <array>
#include <optional>

#include "shell/window_definitions.h"

namespace voxtari::app {

// Created in this order.
inline constexpr std::array<shell::WindowDefinition, 2> kWindows = {{
    {"main",
     "index.html",
     "Voxtari",
     {480, 520},
     shell::Size{380, 400},
     std::nullopt,
     /*resizable=*/true,
     /*decorated=*/true,
     /*transparent=*/false,
     /*always_on_top=*/false,
     /*skip_taskbar=*/false,
     /*visible=*/true,
     /*created_at_first_show=*/false},
    {"overlay",
     "overlay.html",
     "Voxtari Overlay",
     {180, 44},
     std::nullopt,
     shell::Position{1700, 1000},
     /*resizable=*/false,
     /*decorated=*/false,
     /*transparent=*/true,
     /*always_on_top=*/true,
     /*skip_taskbar=*/true,
     /*visible=*/false,
     // Shown only while the main window is minimised or, on Wayland, while
     // another application has the keyboard: many sessions never need it.
     /*created_at_first_show=*/true},
}};

}  // namespace voxtari::app
