#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace voxtari::audio {

// Which capture device the resident stream records from: the one the user
// chose, kept by its stable id, or with no choice (an empty id) the system's
// default. The audio thread reports back whether it had to fall back to the
// default because the chosen device is not there.
//
// Thread safety: every member may be called from any thread; one lock, never
// held while the watcher runs.
class InputChoice {
 public:
  // The chosen device's id; empty: follow the default.
  std::string wanted() const;

  // Chooses a device (empty: the default) and tells the watcher, which moves
  // the stream once no recording is in progress.
  void choose(std::string id);

  // Called at each choice; set by the audio thread. Must not block.
  void watch(std::function<void()> watcher);

  // Whether the stream records from the default because the chosen device is
  // missing.
  bool fallen_back() const;
  void set_fallen_back(bool fallen_back);

 private:
  mutable std::mutex mutex_;
  std::string wanted_;
  bool fallen_back_ = false;
  std::function<void()> watcher_;
};

}  // namespace voxtari::audio
