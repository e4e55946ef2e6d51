/*
 * Turns the shared input level into one page event per tick while a recording is on, plus a
 * console line when reporting was asked for.
 */
#include "app/level_meter.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace voxtari::app {

LevelMeter::LevelMeter(AppState state, Console& console, bool report)
    : state_(std::move(state)), console_(&console), report_(report) {}

void LevelMeter::tick(const shell::EmitEvent& emit) {
  if (!state_.recording()) return;
  const float level = state_.input_level->take();
  emit(kAudioLevelEvent, nlohmann::json{{"level", level}}, "main");
  if (!report_) return;
  // "[LEVEL] 0.123" needs 14 bytes with its terminator; snprintf would cut a longer line, not
  // overrun.
  char line[32];
  std::snprintf(line, sizeof line, "[LEVEL] %.3f", static_cast<double>(level));
  console_->out(line);
}

}  // namespace voxtari::app
