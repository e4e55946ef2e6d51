#pragma once

#include <mutex>
#include <string>

namespace voxtari::audio {

// Where the resident stream stands with its microphone, for the views that
// cannot read its log lines (the tray, where there is no page).
enum class InputCondition {
  starting,  // no stream has run yet and none has failed
  running,
  failed,  // no stream could be opened (no device, no audio service)
  lost,    // the running stream went away (unplugged, service gone)
};

struct InputReport {
  InputCondition condition = InputCondition::starting;
  // failed, lost: the reason, as the log line gives it.
  std::string text;
  bool operator==(const InputReport&) const = default;
};

// Set by the audio thread, read by any view.
//
// Thread safety: every member may be called from any thread; one lock held
// for a copy.
class InputHealth {
 public:
  void running();
  // A stream that cannot be opened after a loss keeps the loss: the
  // microphone that went away is what the user must hear about.
  void failed(std::string text);
  void lost(std::string text);
  InputReport report() const;

 private:
  mutable std::mutex mutex_;
  InputReport report_;
};

}  // namespace voxtari::audio
