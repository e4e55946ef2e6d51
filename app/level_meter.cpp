/*
 * Sends one microphone reading per tick to the pages, then to the optional callback, and last to
 * the console when reporting is on.
 */
#include "app/level_meter.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace voxtari::app {

LevelMeter::LevelMeter(AppState state, Console& console, bool report,
                       std::function<void(float level)> on_level)
    : state_(std::move(state)),
      console_(&console),
      report_(report),
      on_level_(std::move(on_level)) {}

void LevelMeter::tick(const shell::EmitEvent& emit) {
  // Returns before take(), so ticks between recordings leave the stored peak untouched.
  if (!state_.recording()) return;
  const float level = state_.input_level->take();
  emit(kAudioLevelEvent, nlohmann::json{{"level", level}}, "main");
  if (on_level_) on_level_(level);
  if (!report_) return;
  char line[32];
  std::snprintf(line, sizeof line, "[LEVEL] %.3f", static_cast<double>(level));
  console_->out(line);
}

}  // namespace voxtari::app
