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
     /*visible=*/true},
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
     /*visible=*/false},
}};

}  // namespace voxtari::app
