/*
 * Keeps condition and reason as one value, replaced whole under the mutex, so report() never pairs
 * one state with another's text.
 */
#include "audio/input_health.h"

#include <utility>

namespace voxtari::audio {

void InputHealth::running() {
  std::lock_guard lock(mutex_);
  report_ = {InputCondition::running, {}};
}

void InputHealth::failed(std::string text) {
  std::lock_guard lock(mutex_);
  // After a loss, failed retries change nothing until running() replaces the report.
  if (report_.condition == InputCondition::lost) return;
  report_ = {InputCondition::failed, std::move(text)};
}

void InputHealth::lost(std::string text) {
  std::lock_guard lock(mutex_);
  report_ = {InputCondition::lost, std::move(text)};
}

InputReport InputHealth::report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

}  // namespace voxtari::audio
