/*
 * Turns audio samples into a log-mel spectrogram. create builds the triangular mel filters and the
 * constructor the window; compute then only reads them, with FFT buffers and a plan of its own for
 * each call. It windows and transforms each frame, sums the power under each filter and takes the
 * logarithm. Scaling waits for a second pass, because the floor depends on the loudest value of
 * all frames.
 */
#include "speech/log_mel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

namespace voxtari::speech {
namespace {

// The transform of fft_size real samples has this many distinct bins, from 0 Hz to half the sample
// rate, both included.
constexpr int spectrum_bins = LogMel::fft_size / 2 + 1;

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
double hz_to_mel(double hz) {
  // Both branches meet at 1000 Hz, which is mel 15. Above it, 27 mels multiply the frequency by
  // 6.4, so 6400 Hz is mel 42.
  constexpr double min_log_hz = 1000.0, min_log_mel = 15.0;
  const double log_step = std::log(6.4) / 27.0;
  if (hz < min_log_hz) return 3.0 * hz / 200.0;
  return min_log_mel + std::log(hz / min_log_hz) / log_step;
}

double mel_to_hz(double mel) {
  constexpr double min_log_hz = 1000.0, min_log_mel = 15.0;
  const double log_step = std::log(6.4) / 27.0;
  if (mel < min_log_mel) return 200.0 * mel / 3.0;
  return min_log_hz * std::exp(log_step * (mel - min_log_mel));
}

// FFTW's planner is not reentrant; executing a plan on other arrays is.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Destroying a plan takes the planner's lock, which is not recursive, so a plan must never be
// destroyed by a thread already holding it.
struct PlanDeleter {
  void operator()(fftw_plan_s* plan) const {
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(plan);
  }
};
using Plan = std::unique_ptr<fftw_plan_s, PlanDeleter>;

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};

}  // namespace

Result<LogMel> LogMel::create(int mel_bins) {
  if (mel_bins < 1 || mel_bins > 256)
    return failure("unsupported number of mel bins: " + std::to_string(mel_bins));
  const double mel_low = hz_to_mel(0.0), mel_high = hz_to_mel(sample_rate / 2.0);
  // Filter m rises from edge m to m + 1 and falls to m + 2, so neighbours overlap and mel_bins
  // filters need two edges more. The edges are evenly spaced in mel, hence wider apart in Hz
  // towards the top.
  std::vector<double> edges(mel_bins + 2);
  for (int i = 0; i < mel_bins + 2; ++i)
    edges[i] = mel_to_hz(mel_low + (mel_high - mel_low) * i / (mel_bins + 1));
  std::vector<Filter> filters(mel_bins);
  for (int m = 0; m < mel_bins; ++m) {
    const double left = edges[m], centre = edges[m + 1], right = edges[m + 2];
    // Gives each triangle an area of 1, so wide filters do not weigh more: one 200 Hz wide peaks
    // at 0.01.
    const double area_norm = 2.0 / (right - left);
    std::vector<double> weights(spectrum_bins);
    int first = -1, last = -1;
    for (int k = 0; k < spectrum_bins; ++k) {
      const double hz = k * (sample_rate / 2.0) / (spectrum_bins - 1);
      const double rising = (hz - left) / (centre - left);
      const double falling = (right - hz) / (right - centre);
      const double w = std::max(0.0, std::min(rising, falling)) * area_norm;
      weights[k] = w;
      if (w > 0) {
        if (first < 0) first = k;
        last = k;
      }
    }
    // A filter narrower than one bin (many bins, short FFT) keeps no weight.
    if (first < 0) first = last = 0;
    // Only the span of bins with weight is kept. An empty filter holds a single zero at bin 0, so
    // its energy is 0 and compute raises it to least_energy.
    filters[m].first_bin = first;
    filters[m].weights.assign(weights.begin() + first, weights.begin() + last + 1);
  }
  return LogMel(mel_bins, std::move(filters));
}

LogMel::LogMel(int mel_bins, std::vector<Filter> filters)
    : mel_bins_(mel_bins), filters_(std::move(filters)), window_(fft_size) {
  for (int n = 0; n < fft_size; ++n)
    window_[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / fft_size);
}

std::vector<float> LogMel::compute(std::span<const float> samples, int frames) const {
  std::vector<float> out(static_cast<size_t>(mel_bins_) * std::max(frames, 0));
  if (frames <= 0) return out;
  const ptrdiff_t length = static_cast<ptrdiff_t>(frames) * hop_length;
  const ptrdiff_t given = std::min<ptrdiff_t>(length, samples.size());
  // The signal as the frames see it: cut or zero-padded to `length`, then
  // reflected by half a frame at both ends (the edge sample not repeated).
  auto sample_at = [&](ptrdiff_t i) -> double {
    // Index -1 reads sample 1, and index `length` reads length - 2. Reflection comes before the
    // test against `given`, so a mirrored index can still fall in the zero padding.
    if (i < 0) i = -i;
    if (i >= length) i = 2 * (length - 1) - i;
    if (i < 0 || i >= given) return 0.0;
    return samples[i];
  };

  std::unique_ptr<double, FftwFree> input(fftw_alloc_real(fft_size));
  std::unique_ptr<fftw_complex, FftwFree> spectrum(fftw_alloc_complex(spectrum_bins));
  // Declared after the buffers, so it is destroyed before them, and outside the block below, so
  // its deleter does not run under the lock. The reset there replaces a null plan and calls no
  // deleter.
  Plan plan;
  {
    std::lock_guard lock(planner_mutex());
    plan.reset(fftw_plan_dft_r2c_1d(fft_size, input.get(), spectrum.get(), FFTW_ESTIMATE));
  }
  std::vector<double> power(spectrum_bins);
  double loudest = -std::numeric_limits<double>::infinity();
  std::vector<double> logs(out.size());
  constexpr double least_energy = 1e-10;
  const double silent = std::log10(least_energy);
  for (int f = 0; f < frames; ++f) {
    // Frames are centred on multiples of hop_length, so frame 0 begins half a window before the
    // first sample.
    const ptrdiff_t start = static_cast<ptrdiff_t>(f) * hop_length - fft_size / 2;
    double* in = input.get();
    // A frame wholly inside the given samples needs neither reflection nor padding and skips the
    // checks of sample_at.
    if (start >= 0 && start + fft_size <= given) {
      for (int n = 0; n < fft_size; ++n) in[n] = samples[start + n] * window_[n];
    } else {
      for (int n = 0; n < fft_size; ++n) in[n] = sample_at(start + n) * window_[n];
    }
    // The padding past the recording: no energy in any band, and no
    // transform needed to say so.
    if (std::all_of(in, in + fft_size, [](double v) { return v == 0.0; })) {
      for (int m = 0; m < mel_bins_; ++m) logs[static_cast<size_t>(m) * frames + f] = silent;
      // Silent frames count too: if all are silent, loudest is -10 and every output is (-10 + 4) /
      // 4 = -1.5.
      loudest = std::max(loudest, silent);
      continue;
    }
    fftw_execute(plan.get());
    for (int k = 0; k < spectrum_bins; ++k) {
      const double re = spectrum.get()[k][0], im = spectrum.get()[k][1];
      power[k] = re * re + im * im;
    }
    for (int m = 0; m < mel_bins_; ++m) {
      const Filter& filter = filters_[m];
      double energy = 0;
      for (size_t j = 0; j < filter.weights.size(); ++j)
        energy += filter.weights[j] * power[filter.first_bin + j];
      // The lower bound keeps the logarithm finite when a band has no energy.
      const double value = std::log10(std::max(energy, least_energy));
      logs[static_cast<size_t>(m) * frames + f] = value;
      loudest = std::max(loudest, value);
    }
  }
  // Nothing lies more than 8 powers of ten below the loudest value. With loudest at 0 the output
  // runs from -1 to 1; its span is never more than 2.
  const double floor = loudest - 8.0;
  for (size_t i = 0; i < logs.size(); ++i)
    out[i] = static_cast<float>((std::max(logs[i], floor) + 4.0) / 4.0);
  return out;
}

}  // namespace voxtari::speech
