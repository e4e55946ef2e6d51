// Whether a recording holds speech, as a user would judge it: a short phrase
// after a long pause does, steady noise, a lone click and silence do not.
#include "pipeline/speech_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace voxtari::pipeline;

constexpr uint32_t kRate = 48000;

size_t samples_in(double seconds) {
  return static_cast<size_t>(seconds * kRate);
}

struct Recording {
  std::vector<int16_t> samples;

  Recording& silence(double seconds) {
    samples.insert(samples.end(), samples_in(seconds), 0);
    return *this;
  }
  // A vowel-like tone whose loudness rises and falls like a spoken phrase.
  Recording& speech(double seconds, double peak = 6000) {
    const size_t n = samples_in(seconds);
    for (size_t i = 0; i < n; ++i) {
      const double envelope = std::sin(std::numbers::pi * static_cast<double>(i) / n);
      samples.push_back(static_cast<int16_t>(
          peak * envelope * std::sin(2 * std::numbers::pi * 180 * static_cast<double>(i) / kRate)));
    }
    return *this;
  }
  Recording& click(double seconds, int16_t level = 32767) {
    samples.insert(samples.end(), samples_in(seconds), level);
    return *this;
  }
  // Noise of about the given mean magnitude with a crackle that reaches the
  // peak level now and then.
  Recording& noise(double seconds, double mean_magnitude) {
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, mean_magnitude / std::sqrt(2 / std::numbers::pi));
    const size_t n = samples_in(seconds);
    for (size_t i = 0; i < n; ++i)
      samples.push_back(i % (kRate / 2) == 0 ? 2000 : static_cast<int16_t>(normal(random)));
    return *this;
  }
};

bool gate(const std::vector<int16_t>& samples, uint32_t rate = kRate) {
  return has_speech(samples, rate, measure_levels(samples));
}

TEST(SpeechGate, HearsShortPhrasesAndRefusesWhatIsNotSpeech) {
  struct Case {
    const char* what;
    Recording recording;
    bool speech;
  };
  const Case cases[] = {
      {"0.6 s of speech after 4 s of silence", Recording().silence(4).speech(0.6), true},
      {"a quiet \"はい\" of 0.3 s after 3 s of thought", Recording().silence(3).speech(0.3, 3000),
       true},
      {"a phrase with pauses inside", Recording().speech(0.4).silence(1).speech(0.4).silence(2),
       true},
      {"5 s of steady noise at average 150", Recording().noise(5, 150), false},
      {"a single 10 ms click in 3 s of silence", Recording().silence(1.5).click(0.01).silence(1.5),
       false},
      {"silence", Recording().silence(3), false},
  };
  for (const auto& c : cases) {
    const auto levels = measure_levels(c.recording.samples);
    EXPECT_EQ(gate(c.recording.samples), c.speech)
        << c.what << " (max " << levels.max << ", avg " << levels.average << ")";
  }
}

// A recording that is all sound keeps the whole-recording thresholds: max
// 1500 and average 300 are inclusive lower bounds.
TEST(SpeechGate, AllSoundRecordingsKeepTheLevelBoundaries) {
  auto peak_over = [](int16_t rest) {
    std::vector<int16_t> s(1000, rest);
    s[0] = 1500;
    return s;
  };
  EXPECT_FALSE(gate(std::vector<int16_t>(1000, 1499), 16000));
  EXPECT_FALSE(gate(peak_over(298), 16000));  // average 299
  EXPECT_TRUE(gate(peak_over(299), 16000));   // average 300
  EXPECT_FALSE(gate({}, 16000));
}

}  // namespace
