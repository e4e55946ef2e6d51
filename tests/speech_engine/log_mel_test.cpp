#include "speech/log_mel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>

#include "engine_fixtures.h"

namespace voxtari::speech {
namespace {

// The reference holds transformers' WhisperFeatureExtractor output for the
// clip padded to 30 s, its first 300 frames (the speech).
TEST(LogMel, MatchesTheReferenceFeatureExtractorOnSpeech) {
  const auto mel = LogMel::create(80);
  ASSERT_TRUE(mel);
  for (const char* clip : {"a", "b"}) {
    SCOPED_TRACE(clip);
    const std::vector<float> samples = read_wav(test_data(std::string(clip) + ".wav"));
    const std::vector<float> reference = read_floats(test_data(std::string(clip) + ".mel300.f32"));
    ASSERT_EQ(reference.size(), 80u * 300);
    const int frames = 3000;
    const std::vector<float> ours = mel->compute(samples, frames);
    ASSERT_EQ(ours.size(), 80u * frames);
    float worst = 0;
    for (int m = 0; m < 80; ++m)
      for (int f = 0; f < 300; ++f)
        worst = std::max(worst, std::abs(ours[m * frames + f] - reference[m * 300 + f]));
    EXPECT_LT(worst, 1e-4f);
    // Past the speech every frame is the floor: 8 below the loudest, scaled.
    const float floor = ours[79 * frames + frames - 1];
    for (int m = 0; m < 80; ++m) EXPECT_FLOAT_EQ(ours[m * frames + 1000], floor) << "bin " << m;
  }
}

// The spoken set's reference: all bins of three frames of ja01 (speech at
// 0 and 1 s, padding at the end).
TEST(LogMel, MatchesTheReferenceOnTheSpokenSet) {
  const auto mel = LogMel::create(80);
  ASSERT_TRUE(mel);
  const auto json =
      nlohmann::json::parse(file_bytes(speech_set("reference/whisper-tiny/ja01.json")));
  const std::vector<float> ours = mel->compute(read_wav(speech_set("clips/ja01.wav")), 3000);
  for (const auto& [frame, values] : json.at("log_mel").at("frames").items()) {
    SCOPED_TRACE("frame " + frame);
    const int f = std::stoi(frame);
    const auto expected = values.get<std::vector<float>>();
    ASSERT_EQ(expected.size(), 80u);
    for (int m = 0; m < 80; ++m) EXPECT_NEAR(ours[m * 3000 + f], expected[m], 1e-4f) << "bin " << m;
  }
}

TEST(LogMel, CutsLongerAudioAndPadsShorterToTheFramesAsked) {
  const auto mel = LogMel::create(80);
  ASSERT_TRUE(mel);
  std::vector<float> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(2 * std::numbers::pi * 440 * i / 16000.0);
  // 50 frames of a 100-frame tone equal the first 50 of the tone cut there:
  // the frames near the cut see the reflection, not the rest of the tone.
  const std::vector<float> cut(tone.begin(), tone.begin() + 50 * 160);
  EXPECT_EQ(mel->compute(tone, 50), mel->compute(cut, 50));
  EXPECT_EQ(mel->compute(tone, 0).size(), 0u);
  EXPECT_FALSE(LogMel::create(0));
}

}  // namespace
}  // namespace voxtari::speech
