#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace voxtari::app {

struct Size {
  int width;
  int height;
};

struct Position {
  int x;
  int y;
};

// A top-level window as the shell creates it; sizes and positions are in
// logical pixels.
struct WindowDefinition {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  Size size;
  std::optional<Size> minimum_size;
  std::optional<Position> position;  // none: the window manager places it
  bool resizable;
  bool decorated;
  bool transparent;
  bool always_on_top;
  bool skip_taskbar;
  bool visible;
};

// Created in this order.
inline constexpr std::array<WindowDefinition, 2> kWindows = {{
    {"main",
     "index.html",
     "Voxtari",
     {480, 520},
     Size{380, 400},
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
     Position{1700, 1000},
     /*resizable=*/false,
     /*decorated=*/false,
     /*transparent=*/true,
     /*always_on_top=*/true,
     /*skip_taskbar=*/true,
     /*visible=*/false},
}};

}  // namespace voxtari::app
