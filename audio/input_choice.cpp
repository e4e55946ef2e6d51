/*
 * Guards the wanted id, the fallback flag and the watcher with one mutex, and signals only real
 * changes of id.
 */
#include "audio/input_choice.h"

#include <utility>

namespace voxtari::audio {

std::string InputChoice::wanted() const {
  std::lock_guard lock(mutex_);
  return wanted_;
}

void InputChoice::choose(std::string id) {
  std::function<void()> watcher;
  {
    std::lock_guard lock(mutex_);
    if (wanted_ == id) return;
    wanted_ = std::move(id);
    watcher = watcher_;
  }
  // Runs a copy after the lock is released, so a watcher that calls wanted() cannot deadlock.
  if (watcher) watcher();
}

void InputChoice::watch(std::function<void()> watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

bool InputChoice::fallen_back() const {
  std::lock_guard lock(mutex_);
  return fallen_back_;
}

void InputChoice::set_fallen_back(bool fallen_back) {
  std::lock_guard lock(mutex_);
  fallen_back_ = fallen_back;
}

}  // namespace voxtari::audio
