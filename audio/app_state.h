#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/cell.h"

namespace voxtari {

using SampleVector = std::vector<int16_t>;

inline constexpr uint32_t kInitialSampleRate = 48000;

// The back end's mutable state: five independently locked cells, each held
// through a reference-counted handle so that the audio thread and the capture
// callback can keep exactly the cells they use. Copying the record copies the
// handles, not the values.
struct AppState {
  SharedCell<bool> is_recording;
  SharedCell<SampleVector> audio_buffer;
  SharedCell<uint32_t> sample_rate;
  SharedCell<bool> auto_stopped;
  SharedCell<bool> stream_ready;

  static AppState create() {
    return AppState{
        std::make_shared<Cell<bool>>(false),
        std::make_shared<Cell<SampleVector>>(SampleVector{}),
        std::make_shared<Cell<uint32_t>>(kInitialSampleRate),
        std::make_shared<Cell<bool>>(false),
        std::make_shared<Cell<bool>>(false),
    };
  }
};

}  // namespace voxtari
