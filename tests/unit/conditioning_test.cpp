/*
 * Tests the steps that condition 16-bit samples: measuring levels, resampling to 16 kHz and
 * trimming silence at the end. Inputs come from small generators such as ramps, a sine and a
 * constant background with one different sample, so the expected sizes and values can be worked
 * out by hand. The tone test also relies on measure_levels to read the amplitude of the resampled
 * signal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "pipeline/audio_levels.h"
#include "pipeline/resample.h"
#include "pipeline/trim_silence.h"

namespace {

using namespace voxtari::pipeline;
using Samples = std::vector<int16_t>;

TEST(MeasureLevels, MaxAndTruncatedAverageOfMagnitudes) {
  struct Case {
    Samples samples;
    int16_t max;
    int32_t average;
  };
  // The two results treat -32768 differently because its magnitude does not fit in 16 bits. For
  // {-32768, 32767} the sum is 65535, and half of it truncates to 32767.
  const Case cases[] = {
      {{-1234}, 1234, 1234},           {{1, -2, 3, -4}, 4, 2},  // 10 / 4 truncates to 2
      {{-32768}, 32767, 32768},  // max is carried as 16 bits; the average keeps 32768
      {{-32768, 32767}, 32767, 32767}, {{0, 0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    auto levels = measure_levels(c.samples);
    EXPECT_EQ(levels.max, c.max);
    EXPECT_EQ(levels.average, c.average);
  }
}

TEST(MeasureLevels, LongLoudRecordingDoesNotOverflow) {
  Samples samples(48000 * 10, -32768);  // the sum passes 32 bits after 1.4 s
  EXPECT_EQ(measure_levels(samples).average, 32768);
}

// Each value equals its index, up to 32767 where the cast wraps, so the output shows which input
// samples were kept.
Samples ramp(size_t n) {
  Samples s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(i);
  return s;
}

TEST(ResampleAudio, WholeMultiplesDecimateAndOtherRatesKeepTheDuration) {
  struct Case {
    uint32_t rate;
    size_t in;
    size_t out;
  };
  // Whole multiples round up because sample 0 is always kept: 100 samples at 48000 Hz keep 0, 3,
  // ... 99, which makes 34. Other rates scale the length: 100 × 16000 / 44100 is about 36.3 and
  // gives 36.
  const Case cases[] = {
      {16000, 100, 100},   {48000, 100, 34},      {48000, 10, 4},      {32000, 5, 3},
      {96000, 12, 2},      {44100, 44100, 16000}, {44100, 100, 36},    {22050, 22050, 16000},
      {8000, 8000, 16000}, {8000, 1, 2},          {24000, 3000, 2000}, {48000, 0, 0},
      {44100, 0, 0},
  };
  for (const auto& c : cases) {
    auto out = resample_audio(ramp(c.in), c.rate);
    ASSERT_TRUE(out) << c.rate;
    EXPECT_EQ(out->size(), c.out) << c.rate << " Hz, " << c.in << " samples";
  }
}

TEST(ResampleAudio, DecimationKeepsEveryKthSample) {
  EXPECT_THAT(*resample_audio(ramp(10), 48000), testing::ElementsAre(0, 3, 6, 9));
  EXPECT_EQ(*resample_audio(ramp(100), 16000), ramp(100));
}

TEST(ResampleAudio, RatesNoDeviceUsesAreErrors) {
  // 7999 and 384001 lie just outside the accepted range; 8000 in the table above and 384000 below
  // are inside it.
  for (uint32_t rate : {0u, 1u, 7999u, 384001u, 4294967295u})
    EXPECT_EQ(resample_audio(ramp(10), rate).error(),
              "unsupported sample rate: " + std::to_string(rate) + " Hz");
  EXPECT_TRUE(resample_audio(ramp(10), 384000));
}

// Counts upward zero crossings in the steady middle of a signal.
double frequency(const Samples& s, double rate) {
  // Uses the middle half only, away from the edges of the resampled signal. For 16000 samples that
  // is 8000, where 1000 Hz crosses about 500 times; one crossing more or less moves the result by
  // 2 Hz, within the tolerance of 5.
  size_t from = s.size() / 4, to = 3 * s.size() / 4, crossings = 0;
  for (size_t i = from + 1; i < to; ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
  return crossings * rate / static_cast<double>(to - from);
}

TEST(ResampleAudio, AToneKeepsItsFrequencyAndLevelThroughTheBandLimitedPath) {
  // None of these rates is a whole multiple of 16000, so plain decimation cannot serve them. The
  // last two are below 16000 or not far above it, which covers raising as well as lowering the
  // rate.
  for (uint32_t rate : {44100u, 22050u, 11025u}) {
    Samples tone(rate);  // one second
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(16000 * std::sin(2 * std::numbers::pi * 1000 * i / rate));
    auto out = resample_audio(tone, rate);
    ASSERT_TRUE(out);
    EXPECT_NEAR(frequency(*out, 16000), 1000.0, 5.0) << rate;
    // Cuts a quarter of a second from each end, so that edge effects do not count towards the
    // peak.
    const Samples middle(out->begin() + 4000, out->end() - 4000);
    EXPECT_NEAR(measure_levels(middle).max, 16000, 400) << rate;
  }
}

// The background of 300 is the loudest level that still counts as silence, so only the sample at
// `index` can be sound.
Samples silence_with_sound_at(size_t n, size_t index, int16_t value) {
  Samples s(n, 300);
  s[index] = value;
  return s;
}

TEST(TrimSilence, KeepsHalfASecondAfterTheLastSound) {
  struct Case {
    Samples in;
    size_t kept;
  };
  // Sound at index 99 keeps 100 samples up to and including it plus 8000, half a second at 16 kHz,
  // which makes 8100. At index 15000 the sum is 23001, so the input's end is the limit. An input
  // with no sound at all is returned whole, not emptied.
  const Case cases[] = {
      {silence_with_sound_at(20000, 99, 301), 8100},
      {silence_with_sound_at(20000, 99, -301), 8100},
      {silence_with_sound_at(20000, 99, -32768), 8100},
      {silence_with_sound_at(20000, 19999, 301), 20000},
      {silence_with_sound_at(20000, 15000, 301), 20000},  // input ends before 8000 more
      {silence_with_sound_at(20000, 99, 300), 20000},     // exactly 300 is silence
      {Samples(20000, -300), 20000},
      {Samples(1, 0), 1},
      {Samples{}, 0},
  };
  for (const auto& c : cases) {
    auto out = trim_silence(c.in);
    EXPECT_EQ(out.size(), c.kept);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), c.in.begin())) << "not a prefix";
  }
}

TEST(TrimSilence, LeadingSilenceStays) {
  Samples s(48000 + 100, 0);
  s[48000 + 50] = 5000;  // sound after 3 s of silence at 16 kHz
  auto out = trim_silence(s);
  ASSERT_EQ(out.size(), s.size());
  EXPECT_EQ(out[0], 0);
}

}  // namespace

namespace {

// The vector path of measure_levels works in chunks; a plain reference over
// long mixed inputs keeps it honest about -32768, odd lengths and chunk ends.
TEST(MeasureLevels, MatchesAPlainReferenceOnLongInputs) {
  for (size_t n : {7u, 8u, 9u, 131065u, 131071u, 300001u}) {
    Samples s(n);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same samples on
    // every run.
    uint32_t state = 12345;
    for (auto& v : s) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<int16_t>(state >> 16);
    }
    // Puts the one value whose magnitude exceeds 16 bits into every length, so the reference
    // maximum is 32768 each time and the expected one is capped at 32767.
    s[n / 2] = -32768;
    int max = 0;
    int64_t sum = 0;
    for (int16_t v : s) {
      max = std::max(max, std::abs(static_cast<int>(v)));
      sum += std::abs(static_cast<int>(v));
    }
    auto levels = measure_levels(s);
    EXPECT_EQ(levels.max, std::min(max, 32767)) << n;
    EXPECT_EQ(levels.average, sum / static_cast<int64_t>(n)) << n;
  }
}

}  // namespace
