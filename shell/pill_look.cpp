#include "shell/pill_look.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace voxtari::shell {
namespace {

using dictation::Phase;

// The style sheet's colours. The icon's red tint while recording is 15 %
// red over the pill's background, worked out here because the painter
// draws it onto that background.
constexpr Rgba kBackground{24, 24, 27, 255};
constexpr Rgba kBorder{63, 63, 70, 153};
constexpr Rgba kIconBackground{39, 39, 42, 255};
constexpr Rgba kIconBackgroundRecording{56, 31, 33, 255};
constexpr Rgba kIconColour{113, 113, 122, 255};
constexpr Rgba kIconColourRecording{248, 113, 113, 255};
constexpr Rgba kDotIdle{82, 82, 91, 255};
constexpr Rgba kRed{239, 68, 68, 255};
constexpr Rgba kDotProcessing{59, 130, 246, 255};
constexpr Rgba kDotSuccess{16, 185, 129, 255};
constexpr Rgba kDotError{249, 115, 22, 255};
constexpr Rgba kText{161, 161, 170, 255};

// The box model: a 1 px border and 10 px by 14 px of padding around one row
// whose items stand 10 px apart (the dot and the text 6 px), centred on the
// pill's middle line.
constexpr int kContentLeft = kPillBorderWidth + 14;
constexpr int kContentRight = kPillWidth - kPillBorderWidth - 14;
constexpr int kContentTop = kPillBorderWidth + 10;
constexpr int kContentHeight = kPillHeight - 2 * (kPillBorderWidth + 10);
constexpr int kMiddle = kContentTop + kContentHeight / 2;
constexpr int kIconSize = 28;
constexpr int kDotSize = 6;
constexpr int kBarWidth = 3;
constexpr int kBarGap = 2;
constexpr int kMeterHeight = 16;
constexpr int kMeterWidth = kPillBarCount * kBarWidth + (kPillBarCount - 1) * kBarGap;
constexpr int kBarFlat = 3;
constexpr int kBarTallest = 16;
constexpr double kMeterFloorDb = 60;
constexpr std::array<double, kPillBarCount> kBarShares{0.6, 1, 0.6};

Rgba dot_colour(Phase phase) {
  switch (phase) {
    case Phase::idle:
      return kDotIdle;
    case Phase::starting:
    case Phase::stopping:
      return kDotProcessing;
    case Phase::recording:
      return kRed;
    case Phase::result:
      return kDotSuccess;
    case Phase::error:
      return kDotError;
  }
  return kDotIdle;
}

}  // namespace

std::array<int, kPillBarCount> level_bar_heights(float level) {
  std::array<int, kPillBarCount> heights;
  heights.fill(kBarFlat);
  // Not a number, silence and anything below it are all flat.
  if (!(level > 0)) return heights;
  const double lift =
      std::max(0.0, 1 + 20 * std::log10(std::min<double>(level, 1)) / kMeterFloorDb);
  for (size_t i = 0; i < heights.size(); ++i) {
    const int height =
        static_cast<int>(std::lround(kBarFlat + (kBarTallest - kBarFlat) * lift * kBarShares[i]));
    heights[i] = std::max(kBarFlat + 1, height);
  }
  return heights;
}

PillLook pill_look(const dictation::DictationState& state) {
  const bool recording = state.phase == Phase::recording;
  PillLook look;
  look.visible = state.phase != Phase::idle;
  look.bounds = {0, 0, kPillWidth, kPillHeight};
  look.background = kBackground;
  look.border = kBorder;

  look.icon = {kContentLeft, kMiddle - kIconSize / 2, kIconSize, kIconSize};
  look.icon_background = recording ? kIconBackgroundRecording : kIconBackground;
  look.icon_colour = recording ? kIconColourRecording : kIconColour;

  look.dot = {look.icon.right() + 10, kMiddle - kDotSize / 2, kDotSize, kDotSize};
  look.dot_colour = dot_colour(state.phase);

  const int meter_left = kContentRight - kMeterWidth;
  const int text_left = look.dot.right() + 6;
  const int text_right = recording ? meter_left - 10 : kContentRight;
  look.text_box = {text_left, kContentTop, text_right - text_left, kContentHeight};
  look.text = state.status;
  look.text_colour = kText;

  look.bars_shown = recording;
  look.bar_colour = kRed;
  const auto heights = level_bar_heights(recording ? state.level : 0);
  for (int i = 0; i < kPillBarCount; ++i) {
    const int top = kMiddle - kMeterHeight / 2 + (kMeterHeight - heights[i]) / 2;
    look.bars[i] = {meter_left + i * (kBarWidth + kBarGap), top, kBarWidth, heights[i]};
  }
  return look;
}

PillRect pill_home(const PillRect& work_area, int width, int height) {
  return keep_inside({work_area.right() - kPillMargin - width,
                      work_area.bottom() - kPillMargin - height, width, height},
                     work_area);
}

PillRect keep_inside(const PillRect& pill, const PillRect& work_area) {
  PillRect kept = pill;
  kept.x = std::max(work_area.x, std::min(pill.x, work_area.right() - pill.width));
  kept.y = std::max(work_area.y, std::min(pill.y, work_area.bottom() - pill.height));
  return kept;
}

bool is_click(int dx, int dy) {
  return std::abs(dx) <= kPillDragThreshold && std::abs(dy) <= kPillDragThreshold;
}

}  // namespace voxtari::shell
