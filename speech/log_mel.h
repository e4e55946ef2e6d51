#pragma once

#include <span>
#include <vector>

#include "core/result.h"

namespace voxtari::speech {

// Whisper's log-mel features of 16 kHz audio: 25 ms periodic-Hann frames every
// 10 ms (the first centred on sample 0, reflected at both ends), power spectrum,
// Slaney-normalised mel filters over 0-8000 Hz, log10, floored at 8 below the
// loudest value, then scaled to about [-1, 1].
class LogMel {
 public:
  static constexpr int sample_rate = 16000;
  static constexpr int hop_length = 160;
  static constexpr int fft_size = 400;

  // Whisper models use 80 bins, large-v3 and its derivatives 128.
  static Result<LogMel> create(int mel_bins);

  // `frames` frames, [mel bin][frame] row-major. The audio is cut or padded
  // with zeros to frames * hop_length samples first, as the reference pads to
  // 30 s: frames past the end hold the log-mel of silence.
  //
  // Thread safety: const, any number of threads at once.
  std::vector<float> compute(std::span<const float> samples, int frames) const;

  int mel_bins() const { return mel_bins_; }

 private:
  struct Filter {
    int first_bin = 0;
    std::vector<double> weights;  // from first_bin on
  };
  LogMel(int mel_bins, std::vector<Filter> filters);

  int mel_bins_ = 0;
  std::vector<Filter> filters_;
  std::vector<double> window_;
};

}  // namespace voxtari::speech
