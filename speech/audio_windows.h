#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace voxtari::speech {

struct AudioWindow {
  size_t begin = 0, end = 0;  // sample indices, end excluded
};

// Splits a recording into windows of at most `max_samples`, each cut at the
// quietest 20 ms of the last `search_samples` before its limit (a pause
// between words, where nothing is cut in half). A recording that fits is one
// window; an empty one is none.
//
// Thread safety: pure.
std::vector<AudioWindow> split_at_pauses(std::span<const float> samples, size_t max_samples,
                                         size_t search_samples);

// The RMS of the loudest 20 ms of the samples (0 for none).
//
// Thread safety: pure.
float loudest_block_rms(std::span<const float> samples);

}  // namespace voxtari::speech
