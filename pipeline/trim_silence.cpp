/*
 * Scans backward for the last loud sample and copies everything before it, plus a short tail, into
 * a new vector.
 */
#include "pipeline/trim_silence.h"

#include <algorithm>
#include <cstdlib>

namespace voxtari::pipeline {

std::vector<int16_t> trim_silence(std::span<const int16_t> samples) {
  constexpr int kSilenceLevel = 300;
  constexpr size_t kKeptTail = 8000;

  size_t end = samples.size();
  while (end > 0 && std::abs(static_cast<int>(samples[end - 1])) <= kSilenceLevel) --end;
  if (end == 0) return {samples.begin(), samples.end()};

  // With 20000 samples and end at 5000, min(8000, 15000) gives kept = 13000.
  const size_t kept = end + std::min(kKeptTail, samples.size() - end);
  return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(kept)};
}

}  // namespace voxtari::pipeline
