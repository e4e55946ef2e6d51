// The pill's look per dictation state, its level bars and its placement on a
// work area, against the web pill's style sheet and script.
#include "shell/pill_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voxtari::shell {
namespace {

using dictation::DictationState;
using dictation::Phase;

// The level stays 0 unless given, which leaves the bars at rest.
DictationState state(Phase phase, const char* status, float level = 0) {
  DictationState s;
  s.phase = phase;
  s.status = status;
  s.level = level;
  return s;
}

TEST(PillLook, EachPhaseHasTheWebPillsVisibilityTextAndColours) {
  struct Case {
    Phase phase;
    const char* status;
    bool visible;
    Rgba dot;
    bool bars;
    Rgba icon_background;
  };
  // The icon's background in every phase but recording.
  const Rgba plain_icon{39, 39, 42, 255};
  // The recording icon's 56, 31, 33 equals 15% of the dot's red over the pill's 24, 24, 27: 24 +
  // 0.15 x 215 is 56.
  const Case cases[] = {
      {Phase::idle, dictation::kIdleText, false, {82, 82, 91, 255}, false, plain_icon},
      {Phase::starting, dictation::kStartingText, true, {59, 130, 246, 255}, false, plain_icon},
      {Phase::recording,
       dictation::kRecordingText,
       true,
       {239, 68, 68, 255},
       true,
       {56, 31, 33, 255}},
      {Phase::stopping, dictation::kStoppingText, true, {59, 130, 246, 255}, false, plain_icon},
      {Phase::result, dictation::kResultText, true, {16, 185, 129, 255}, false, plain_icon},
      {Phase::error, dictation::kErrorText, true, {249, 115, 22, 255}, false, plain_icon},
  };
  // Each phase gets a level of 0.5, so bars shown outside recording would be noticed. The hidden
  // idle pill must have its full look too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const PillLook look = pill_look(state(c.phase, c.status, 0.5f));
    EXPECT_EQ(look.visible, c.visible);
    EXPECT_EQ(look.text, c.status);
    EXPECT_EQ(look.dot_colour, c.dot);
    EXPECT_EQ(look.bars_shown, c.bars);
    EXPECT_EQ(look.icon_background, c.icon_background);
    EXPECT_EQ(look.bounds, (PillRect{0, 0, 180, 44}));
    EXPECT_EQ(look.corner_radius, 16);
    EXPECT_EQ(look.background, (Rgba{24, 24, 27, 255}));
    EXPECT_EQ(look.border, (Rgba{63, 63, 70, 153}));
    EXPECT_EQ(look.text_colour, (Rgba{161, 161, 170, 255}));
    EXPECT_EQ(look.font_pixels, 12);
  }
}

// The row adds up from the left: the icon ends at 43, the dot follows 10 px later and ends at 59,
// and the text starts 6 px after it. Icon, dot and text box all centre on y = 22, half of 44.
TEST(PillLook, TheRowSitsInsideThePaddingCentredOnTheMiddleLine) {
  for (const Phase phase : {Phase::recording, Phase::result}) {
    const PillLook look = pill_look(state(phase, "x", 1));
    EXPECT_EQ(look.icon, (PillRect{15, 8, 28, 28}));
    EXPECT_EQ(look.dot, (PillRect{53, 19, 6, 6}));
    EXPECT_EQ(look.text_box.x, 65);
    EXPECT_EQ(look.text_box.y, 11);
    EXPECT_EQ(look.text_box.bottom(), 33);
  }
  // The meter takes the row's right end, 10 px after the text; without it
  // the text may run to the padding.
  const PillLook recording = pill_look(state(Phase::recording, "x", 1));
  EXPECT_EQ(recording.text_box.right(), 142);
  EXPECT_EQ(recording.bars[0].x, 152);
  // Three bars of 3 px and two gaps of 2 px make the 13 px from 152 to 165, which is the pill's
  // 180 less 15 of padding.
  EXPECT_EQ(recording.bars[2].right(), 165);
  for (const PillRect& bar : recording.bars) {
    EXPECT_EQ(bar.width, 3);
    // Centred on the middle line, to the pixel for an odd height.
    EXPECT_LE(std::abs(bar.y + bar.bottom() - 2 * 22), 1) << bar.y << "+" << bar.height;
  }
  EXPECT_EQ(pill_look(state(Phase::result, "x")).text_box.right(), 165);
}

// With -60 dB as the bottom, 0.1 is -20 dB and stands two thirds up: from 3 to 11 that is 8.3,
// from 3 to 16 it is 11.7, hence 8 and 12. Levels above 1 stop at the full height. Negative levels
// and NaN, which fails every ordered comparison, read as silence.
TEST(PillLook, BarsFollowTheLevelOnADecibelScale) {
  struct Case {
    float level;
    std::array<int, 3> heights;
  };
  const Case cases[] = {
      {0, {3, 3, 3}},
      {-0.5f, {3, 3, 3}},
      {std::numeric_limits<float>::quiet_NaN(), {3, 3, 3}},
      // At or below -60 dB any sound still stands a pixel above silence.
      {1e-6f, {4, 4, 4}},
      {0.001f, {4, 4, 4}},
      {0.1f, {8, 12, 8}},  // -20 dB: two thirds up
      {1, {11, 16, 11}},
      {3, {11, 16, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(level_bar_heights(c.level), c.heights);
  }
  // Only a recording's level moves them.
  const PillLook stopping = pill_look(state(Phase::stopping, "x", 1));
  for (const PillRect& bar : stopping.bars) EXPECT_EQ(bar.height, 3);
  const PillLook loud = pill_look(state(Phase::recording, "x", 1));
  EXPECT_EQ(loud.bars[1].height, 16);
}

// The margin is 20 px: 1920 - 180 - 20 = 1720 and 1040 - 44 - 20 = 976. Where the pill does not
// fit, the area's top left corner wins over the margin: 110 - 200 would be -90, so x stays 10.
TEST(PillPlacement, HomeIsTheMarginFromTheWorkAreasBottomRightCorner) {
  struct Case {
    const char* name;
    PillRect work_area;
    PillRect home;
  };
  const Case cases[] = {
      {"a task bar below", {0, 0, 1920, 1040}, {1720, 976, 180, 44}},
      {"a monitor left of and below the first", {-1280, 200, 1280, 1024}, {-200, 1160, 180, 44}},
      {"an area smaller than the pill", {10, 10, 100, 30}, {10, 10, 180, 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pill_home(c.work_area, 180, 44), c.home);
  }
}

// The furthest place is 1920 - 180 = 1740 and 1040 - 44 = 996, with no margin, unlike the home
// place. Each axis is moved only as far as needed and the size is kept.
TEST(PillPlacement, ADraggedPillIsKeptOnTheWorkArea) {
  const PillRect area{0, 0, 1920, 1040};
  struct Case {
    const char* name;
    PillRect dragged;
    PillRect kept;
  };
  const Case cases[] = {
      {"inside", {500, 300, 180, 44}, {500, 300, 180, 44}},
      {"touching the corner", {1740, 996, 180, 44}, {1740, 996, 180, 44}},
      {"past the right and bottom", {1800, 1030, 180, 44}, {1740, 996, 180, 44}},
      {"past the left and top", {-50, -10, 180, 44}, {0, 0, 180, 44}},
      {"onto a monitor that went away", {3000, 1200, 180, 44}, {1740, 996, 180, 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keep_inside(c.dragged, area), c.kept);
  }
}

// Each axis is judged alone: (3, -3) is over 4 px away in a straight line and still a click, while
// 4 px on one axis is a drag.
TEST(PillPlacement, APressMovedMoreThanThreePixelsIsADrag) {
  EXPECT_TRUE(is_click(0, 0));
  EXPECT_TRUE(is_click(3, -3));
  EXPECT_TRUE(is_click(-3, 2));
  EXPECT_FALSE(is_click(4, 0));
  EXPECT_FALSE(is_click(0, -4));
}

}  // namespace
}  // namespace voxtari::shell
