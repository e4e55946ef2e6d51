#pragma once
// Shows the pages how loud the microphone is while a recording is on, so that
// a dead microphone is seen before the recording is sent.

#include <chrono>
#include <functional>

#include "audio/app_state.h"
#include "core/console.h"
#include "shell/window_events.h"

namespace voxtari::app {

inline constexpr const char* kAudioLevelEvent = "audio-level";
// About 15 readings a second: smooth to the eye, cheap for the pages.
inline constexpr std::chrono::milliseconds kLevelInterval{66};

class LevelMeter {
 public:
  // With `report`, each reading is also written as a line "[LEVEL] 0.123" on
  // `console`'s standard output, for the desktop tests.
  // `on_level` (main thread; may be empty) gets every reading too.
  LevelMeter(AppState state, Console& console, bool report,
             std::function<void(float level)> on_level = {});

  // One reading: while a recording is on, takes the loudest peak since the
  // last reading and emits kAudioLevelEvent with {"level": 0..1} to every
  // page; nothing while no recording is on.
  //
  // Thread safety: main thread only (emit is the shell's).
  void tick(const shell::EmitEvent& emit);

 private:
  AppState state_;
  Console* console_;
  bool report_;
  std::function<void(float)> on_level_;
};

}  // namespace voxtari::app
