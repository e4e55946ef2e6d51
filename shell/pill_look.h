#pragma once
// What the pill shows for a dictation state, and where it sits: everything a
// system's painter needs apart from the drawing calls, so that every system
// draws the same pill as the web one (ui/overlay.html and its style sheet).
// Lengths are in logical pixels with the pill's top-left corner at 0,0.

#include <array>
#include <cstdint>
#include <string>

#include "dictation/dictation_controller.h"

namespace voxtari::shell {

// A colour with straight (not premultiplied) alpha.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct PillRect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool operator==(const PillRect&) const = default;
};

inline constexpr int kPillWidth = 180;
inline constexpr int kPillHeight = 44;
inline constexpr int kPillCornerRadius = 16;
inline constexpr int kPillBorderWidth = 1;
inline constexpr int kPillFontPixels = 12;
// From the work area's bottom and right edges.
inline constexpr int kPillMargin = 20;
// A press that moves no further than this, either way, is a click.
inline constexpr int kPillDragThreshold = 3;
inline constexpr int kPillBarCount = 3;

struct PillLook {
  bool visible = false;
  PillRect bounds;  // the whole pill, its rounded outline inside
  int corner_radius = kPillCornerRadius;
  Rgba background;
  Rgba border;

  PillRect icon;  // a circle
  Rgba icon_background;
  Rgba icon_colour;  // the microphone's strokes

  PillRect dot;  // a circle
  Rgba dot_colour;

  PillRect text_box;  // the text, vertically centred in it, left-aligned
  std::string text;
  int font_pixels = kPillFontPixels;
  Rgba text_colour;

  // Only while recording; each bar's rectangle (rounded by 2 px), centred on
  // the pill's middle line, its height following the level.
  bool bars_shown = false;
  std::array<PillRect, kPillBarCount> bars{};
  Rgba bar_colour;
};

// Thread safety: pure.
PillLook pill_look(const dictation::DictationState& state);

// The bars' heights for a microphone level (0..1): flat at silence, a pixel
// above flat for any sound, full at full scale, on a 60 dB scale.
//
// Thread safety: pure.
std::array<int, kPillBarCount> level_bar_heights(float level);

// Where a pill of this size sits in a work area by default: kPillMargin
// from its bottom-right corner (inside the area even when it is tiny).
//
// Thread safety: pure.
PillRect pill_home(const PillRect& work_area, int width, int height);

// `pill` moved as little as needed to lie wholly inside the work area (its
// top-left corner kept inside when it is larger).
//
// Thread safety: pure.
PillRect keep_inside(const PillRect& pill, const PillRect& work_area);

// Whether a press that ended `dx`, `dy` away from where it began is a click,
// not a drag.
//
// Thread safety: pure.
bool is_click(int dx, int dy);

}  // namespace voxtari::shell
