/*
 * Sends the main page one microphone reading per tick while the preview is shown, and repeats it
 * on the console when asked to.
 */
#include "app/preview_meter.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace voxtari::app {

PreviewMeter::PreviewMeter(std::shared_ptr<audio::InputPreview> preview,
                           std::shared_ptr<audio::InputChoice> choice, Console& console,
                           bool report)
    : preview_(std::move(preview)),
      choice_(std::move(choice)),
      console_(&console),
      report_(report) {}

void PreviewMeter::tick(const shell::EmitEvent& emit) {
  if (!preview_->shown()) return;
  const float level = preview_->level().take();
  emit(kInputPreviewEvent, nlohmann::json{{"level", level}, {"fallenBack", choice_->fallen_back()}},
       "main");
  if (!report_) return;
  // The line for 0.123 needs 15 characters and a terminator; snprintf would cut a longer one to
  // fit.
  char line[32];
  std::snprintf(line, sizeof line, "[PREVIEW] %.3f", static_cast<double>(level));
  console_->out(line);
}

}  // namespace voxtari::app
