#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/cell.h"

namespace voxtari {

using SampleVector = std::vector<int16_t>;

inline constexpr uint32_t kInitialSampleRate = 48000;

// Whether a recording is in progress, and which one. Every start takes a new
// generation; a captured block carries the generation it was read with, so a
// block on its way while its recording is stopped still finds that
// recording, however quickly the next one starts.
struct RecordingFlag {
  bool on = false;
  uint64_t generation = 0;
};

// A recording that a stop has claimed while blocks read before the claim
// may still be on their way; the stop takes them after its settle wait.
struct SettlingRecording {
  uint64_t generation = 0;
  SampleVector samples;
};

// The samples of the current recording (`generation`), and the late blocks
// of recordings being stopped. A start moves `generation` forward and empties
// `samples`; a stop moves `samples` out, never copies them.
struct CaptureBuffer {
  uint64_t generation = 0;
  SampleVector samples;
  std::vector<SettlingRecording> settling;
};

// The back end's mutable state: five independently locked cells, each held
// through a reference-counted handle so that the audio thread and the capture
// callback can keep exactly the cells they use. Copying the record copies the
// handles, not the values.
//
// Lock order: `is_recording` before `auto_stopped`, and `is_recording` before
// `audio_buffer` (only a stop's claim holds those two together, for a move).
// Every other access holds one cell's lock for a single read, write or
// append.
struct AppState {
  SharedCell<RecordingFlag> is_recording;
  SharedCell<CaptureBuffer> audio_buffer;
  SharedCell<uint32_t> sample_rate;
  SharedCell<bool> auto_stopped;
  SharedCell<bool> stream_ready;

  static AppState create() {
    return AppState{
        std::make_shared<Cell<RecordingFlag>>(RecordingFlag{}),
        std::make_shared<Cell<CaptureBuffer>>(CaptureBuffer{}),
        std::make_shared<Cell<uint32_t>>(kInitialSampleRate),
        std::make_shared<Cell<bool>>(false),
        std::make_shared<Cell<bool>>(false),
    };
  }

  // Thread safety: any thread; each takes one cell's lock once.
  bool recording() const { return is_recording->get().on; }
  SampleVector current_samples() const { return audio_buffer->get().samples; }
};

}  // namespace voxtari
