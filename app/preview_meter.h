#pragma once
// Shows the settings page how loud the chosen microphone is, beside the
// device list, so that the user can tell the devices apart before dictating.

#include <memory>

#include "audio/input_choice.h"
#include "audio/input_preview.h"
#include "core/console.h"
#include "shell/window_events.h"

namespace voxtari::app {

inline constexpr const char* kInputPreviewEvent = "input-preview-level";

class PreviewMeter {
 public:
  // With `report`, each reading is also written as a line "[PREVIEW] 0.123"
  // on `console`'s standard output, for the desktop tests.
  PreviewMeter(std::shared_ptr<audio::InputPreview> preview,
               std::shared_ptr<audio::InputChoice> choice, Console& console, bool report);

  // One reading: while the page shows the preview, takes the loudest peak
  // since the last reading and emits kInputPreviewEvent with {"level": 0..1,
  // "fallenBack": bool} to the main page; nothing otherwise.
  //
  // Thread safety: main thread only (emit is the shell's).
  void tick(const shell::EmitEvent& emit);

 private:
  std::shared_ptr<audio::InputPreview> preview_;
  std::shared_ptr<audio::InputChoice> choice_;
  Console* console_;
  bool report_;
};

}  // namespace voxtari::app
