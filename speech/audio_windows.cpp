/*
 * Cuts long audio into back-to-back windows at quiet points, and measures its loudest stretch.
 * Both functions sum squares over 320-sample blocks that advance by half a block, so neighbouring
 * blocks overlap.
 */
#include "speech/audio_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxtari::speech {

std::vector<AudioWindow> split_at_pauses(std::span<const float> samples, size_t max_samples,
                                         size_t search_samples) {
  constexpr size_t block = 320;  // 20 ms at 16 kHz
  std::vector<AudioWindow> windows;
  size_t begin = 0;
  while (begin < samples.size()) {
    if (samples.size() - begin <= max_samples) {
      windows.push_back({begin, samples.size()});
      break;
    }
    const size_t limit = begin + max_samples;
    // Capping the search at half of max_samples keeps the cut in the window's second half: with
    // 1000 and a search of 800, it starts 500 before the limit.
    const size_t search_from = limit - std::min(search_samples, max_samples / 2);
    // Stays the cut when the search range is shorter than one block.
    size_t cut = limit;
    double quietest = std::numeric_limits<double>::infinity();
    for (size_t at = search_from; at + block <= limit; at += block / 2) {
      double energy = 0;
      for (size_t i = at; i < at + block; ++i) energy += double(samples[i]) * samples[i];
      // Later blocks win ties: the window takes as much as it can.
      if (energy <= quietest) {
        quietest = energy;
        cut = at + block / 2;
      }
    }
    windows.push_back({begin, cut});
    begin = cut;
  }
  return windows;
}

float loudest_block_rms(std::span<const float> samples) {
  constexpr size_t block = 320;
  double loudest = 0;
  for (size_t at = 0; at < samples.size(); at += block / 2) {
    const size_t end = std::min(samples.size(), at + block);
    double energy = 0;
    for (size_t i = at; i < end; ++i) energy += double(samples[i]) * samples[i];
    // A short last block is still divided by 320, as if padded with silence.
    loudest = std::max(loudest, energy / block);
    if (end == samples.size()) break;
  }
  return static_cast<float>(std::sqrt(loudest));
}

}  // namespace voxtari::speech
