#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "audio/app_state.h"
#include "audio/input_choice.h"
#include "audio/input_preview.h"
#include "audio/silence_detector.h"
#include "core/console.h"
#include "core/result.h"

namespace voxtari::audio {

inline constexpr const char* kNoInputDevice = "入力デバイスが見つかりません";

// The lines written when the chosen device is missing and when it is back.
//
// Thread safety: pure.
std::string fallback_line(const std::string& id);
std::string back_line(const std::string& id);

class StreamKeeper;

// The resident input stream: a thread of its own ("audio") keeps a stream
// open on the system's default capture device, at the device's own rate and
// channel count, whose blocks go through CaptureCallback.
//
// Readiness: each time a stream runs, the thread stores its rate in
// sample_rate, then sets stream_ready, writing "常駐オーディオストリーム起動:
// {}Hz, {}チャンネル" and "常駐オーディオストリーム準備完了". sample_rate is
// rewritten only while stream_ready is false and no recording is in progress,
// so a recording's samples all have the rate that stop_recording reads.
//
// Loss: when the stream or the audio service fails, the stream's callback
// sets stream_ready false at once and the thread writes "Stream error: {}"
// once, then opens a new stream on a new connection at once. Attempts that
// fail (no server, no device) are retried after 100 ms, doubling up to 5 s;
// only the first failure of an outage is written ("Failed to start audio
// stream: {}"). A stream reopened while a recording of the lost one is still
// in progress is played and announced only once that recording has stopped:
// the recording keeps what the lost stream gave it.
//
// Default device: when the system's default capture device changes, the
// stream is reopened on the new one, but only once no recording is in
// progress, so one recording never mixes two devices or rates.
//
// Chosen device: with a device chosen in `choice`, the stream records from
// it and ignores the default. When it is missing (at start, or it went away)
// the stream records from the default instead, sets choice.fallen_back and
// writes fallback_line once; while on the default it looks for the chosen
// device every second, and once it is back moves to it, writing back_line. A
// new choice, like a new default, moves the stream once no recording is in
// progress.
//
// Health: state.input_health (when set) follows the same lines: running at
// each announcement, failed at an outage's first failure, lost at a loss.
//
// Preview: every block also goes to `preview`, which keeps its level while
// the settings page shows it.
class ResidentStream {
 public:
  // Starts the thread. An error means it could not be created.
  //
  // Thread safety: any thread. `console` must outlive the object.
  static Result<std::unique_ptr<ResidentStream>> launch(
      AppState state, std::shared_ptr<SilenceDetector> detector, Console& console,
      std::shared_ptr<InputChoice> choice = nullptr,
      std::shared_ptr<InputPreview> preview = nullptr);

  // Stops the thread and closes the stream: once it has returned, nothing
  // of it touches the state or the console again. May wait for an attempt
  // under way, which a silent server can make last its whole time-out.
  //
  // Thread safety: any thread but the audio thread.
  ~ResidentStream();

  ResidentStream(const ResidentStream&) = delete;
  ResidentStream& operator=(const ResidentStream&) = delete;

 private:
  explicit ResidentStream(std::shared_ptr<StreamKeeper> keeper);

  std::shared_ptr<StreamKeeper> keeper_;
  std::thread thread_;
};

// The program's resident stream: the same thread, detached, kept for the
// life of the process or until close_resident_audio_thread. An error means
// the thread could not be created (a fatal start-up error).
//
// Thread safety: call once, from start-up. `console` must live until the
// process ends.
Result<void> launch_resident_audio_thread(AppState state, std::shared_ptr<SilenceDetector> detector,
                                          Console& console,
                                          std::shared_ptr<InputChoice> choice = nullptr,
                                          std::shared_ptr<InputPreview> preview = nullptr);

// Closes the program's resident stream, waiting at most `most` for it. True
// once the stream is closed and its thread touches nothing any more; false
// when none was launched or it is still closing.
//
// Thread safety: any thread but the audio thread; for the program's end.
bool close_resident_audio_thread(std::chrono::milliseconds most);

}  // namespace voxtari::audio
