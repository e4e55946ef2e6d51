#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "audio/input_health.h"
#include "audio/input_level.h"
#include "audio/recording_flag.h"
#include "core/cell.h"
#include "core/sample_vector.h"

namespace voxtari {

inline constexpr uint32_t kInitialSampleRate = 48000;

// A recording that a stop has claimed while blocks read before the claim
// may still be on their way; the stop takes them after its settle wait.
struct SettlingRecording {
  uint64_t generation = 0;
  SampleVector samples;
};

// The samples of the current recording (`generation`), and the late blocks
// of recordings being stopped. A start moves `generation` forward and gives
// `samples` storage for the whole recording, so that the capture never
// allocates; a stop moves `samples` out, never copies them.
struct CaptureBuffer {
  uint64_t generation = 0;
  SampleVector samples;
  std::vector<SettlingRecording> settling;
};

// The back end's mutable state: five independently locked cells, the
// lock-free input level and the microphone's health, each held through a
// reference-counted handle so that the audio thread and the capture callback
// can keep exactly the parts they use. Copying the record copies the
// handles, not the values.
//
// Lock order: `is_recording` before `auto_stopped`, and `is_recording` before
// `audio_buffer` (only a start and a stop's claim hold those two together,
// each for a move).
// Every other access holds one cell's lock for a single read, write or
// append; the capture callback reads `is_recording` without its lock (peek).
struct AppState {
  std::shared_ptr<RecordingFlagCell> is_recording;
  SharedCell<CaptureBuffer> audio_buffer;
  SharedCell<uint32_t> sample_rate;
  SharedCell<bool> auto_stopped;
  SharedCell<bool> stream_ready;
  std::shared_ptr<audio::InputLevel> input_level;
  std::shared_ptr<audio::InputHealth> input_health;

  static AppState create() {
    return AppState{
        std::make_shared<RecordingFlagCell>(),
        std::make_shared<Cell<CaptureBuffer>>(CaptureBuffer{}),
        std::make_shared<Cell<uint32_t>>(kInitialSampleRate),
        std::make_shared<Cell<bool>>(false),
        std::make_shared<Cell<bool>>(false),
        std::make_shared<audio::InputLevel>(),
        std::make_shared<audio::InputHealth>(),
    };
  }

  // Thread safety: any thread; each takes one cell's lock once.
  bool recording() const { return is_recording->get().on; }
  SampleVector current_samples() const { return audio_buffer->get().samples; }
};

}  // namespace voxtari
