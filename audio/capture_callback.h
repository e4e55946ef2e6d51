#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio/app_state.h"
#include "audio/recording_claim.h"
#include "audio/silence_detector.h"
#include "core/console.h"

namespace voxtari::audio {

inline constexpr const char* kRecordingLimitReached =
    "Recording limit of 13 minutes reached: audio after it is not kept";

// What the stream's delivery thread keeps while a recording is on: the flag,
// the buffer, the silence detector and, for the recording limit only,
// auto_stopped.
class CaptureCallback {
 public:
  CaptureCallback(const AppState& state, std::shared_ptr<SilenceDetector> detector,
                  unsigned channels, uint32_t sample_rate, Console& console,
                  uint32_t limit_seconds = kRecordingLimitSeconds);

  // Takes one delivered block: reads is_recording and its generation without
  // a lock (dropping the block when no recording is on), then, under
  // audio_buffer's lock, converts it to one channel of 16-bit samples straight
  // into the storage of the recording it was read for and takes their peak;
  // the silence detector hears what was kept once the lock is released. At
  // the recording limit it stops appending, sets auto_stopped and writes one
  // line to standard error for that recording.
  //
  // Thread safety: the capture delivery thread only, one block at a time.
  // Takes one lock per block (audio_buffer's), and allocates nothing while
  // the recording's reserved storage has room; auto_stopped's lock only when
  // the limit or the silence detector fires.
  void operator()(std::span<const float> interleaved);

 private:
  std::shared_ptr<RecordingFlagCell> is_recording_;
  SharedCell<CaptureBuffer> audio_buffer_;
  SharedCell<bool> auto_stopped_;
  std::shared_ptr<SilenceDetector> detector_;
  std::shared_ptr<InputLevel> level_;
  unsigned channels_;
  uint32_t sample_rate_;
  Console* console_;
  size_t limit_samples_;
};

}  // namespace voxtari::audio
