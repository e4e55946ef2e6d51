#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace voxtari::shell {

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
  // The window and its web view are made when it is first shown, not at
  // start: until then it costs nothing but counts as existing for the pages.
  // Its page starts from what it is told after that show; messages for it
  // before then are dropped, those while its page loads wait for the load.
  bool created_at_first_show;
};

}  // namespace voxtari::shell
