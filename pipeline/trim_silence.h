#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voxtari::pipeline {

// Keeps everything up to the last sample whose magnitude is above 300, plus
// at most 8000 samples (0.5 s at 16 kHz) of what follows. Leading silence
// stays; an input with no sound comes back whole, so a non-empty input never
// gives an empty result. -32768 counts as sound (magnitude 32768).
//
// Thread safety: pure.
std::vector<int16_t> trim_silence(std::span<const int16_t> samples);

}  // namespace voxtari::pipeline
