#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio/app_state.h"
#include "audio/silence_detector.h"
#include "core/console.h"

namespace voxtari::audio {

// The transcription services take at most 25 MB, which 16 kHz 16-bit audio
// reaches after 13 min 39 s; a recording stops growing at 13 minutes.
inline constexpr uint32_t kRecordingLimitSeconds = 13 * 60;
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

  // Takes one delivered block: reads is_recording and its generation
  // (dropping the block when no recording is on), converts it to one channel
  // of 16-bit samples and feeds the silence detector with no lock held, then
  // appends it under audio_buffer's lock to the recording it was read for. At the recording limit
  // it stops appending, sets auto_stopped and writes one line to standard error for that recording.
  //
  // Thread safety: the capture delivery thread only, one block at a time.
  // Holds one cell's lock at a time, each for a single read or append.
  void operator()(std::span<const float> interleaved);

 private:
  SharedCell<RecordingFlag> is_recording_;
  SharedCell<CaptureBuffer> audio_buffer_;
  SharedCell<bool> auto_stopped_;
  std::shared_ptr<SilenceDetector> detector_;
  unsigned channels_;
  uint32_t sample_rate_;
  Console* console_;
  size_t limit_samples_;
};

}  // namespace voxtari::audio
