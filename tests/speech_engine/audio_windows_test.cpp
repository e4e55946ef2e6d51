/*
 * Checks how split_at_pauses divides a recording, using synthetic tones with stretches of exact
 * silence. Both tests allow windows of 30 s at most with a 5 s search range; one offers pauses to
 * cut in, the other none. Either way the windows must keep to the limit and the last must end with
 * the audio.
 */
#include "speech/audio_windows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace voxtari::speech {
namespace {

constexpr size_t second = 16000;

// A tone with silent gaps at the given seconds (each 0.2 s long).
std::vector<float> tone_with_gaps(size_t length, std::vector<double> gaps) {
  std::vector<float> samples(length);
  for (size_t i = 0; i < length; ++i) samples[i] = 0.3f * std::sin(i * 0.1);
  for (double gap : gaps)
    for (size_t i = size_t(gap * second); i < size_t((gap + 0.2) * second) && i < length; ++i)
      samples[i] = 0;
  return samples;
}

TEST(SplitAtPauses, CutsInThePauseNearestBeforeEachLimit) {
  struct Case {
    const char* name;
    double seconds;
    std::vector<double> gaps;
    std::vector<double> cuts;  // within 20 ms
  };
  // Each expected cut is the middle of a 0.2 s gap. With three windows, the cut at 28.1 s moves
  // the next limit to 58.1 s, which puts the gap at 57.0 s in range.
  const Case cases[] = {
      {"fits in one window", 30.0, {10.0}, {}},
      {"one pause in the search range", 40.0, {12.0, 27.0}, {27.1}},
      {"the later of two pauses", 40.0, {26.0, 28.5}, {28.6}},
      {"three windows", 70.0, {28.0, 57.0}, {28.1, 57.1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = tone_with_gaps(size_t(c.seconds * second), c.gaps);
    const auto windows = split_at_pauses(samples, 30 * second, 5 * second);
    // A wrong count has to stop the test here, since the loop below reads windows[i + 1].
    ASSERT_EQ(windows.size(), c.cuts.size() + 1);
    EXPECT_EQ(windows.front().begin, 0u);
    EXPECT_EQ(windows.back().end, samples.size());
    for (size_t i = 0; i < c.cuts.size(); ++i) {
      EXPECT_EQ(windows[i].end, windows[i + 1].begin);
      EXPECT_NEAR(double(windows[i].end) / second, c.cuts[i], 0.1);
    }
    for (const auto& w : windows) EXPECT_LE(w.end - w.begin, 30 * second);
  }
}

TEST(SplitAtPauses, WithoutAPauseStillKeepsEveryWindowShortEnough) {
  const auto samples = tone_with_gaps(100 * second, {});
  const auto windows = split_at_pauses(samples, 30 * second, 5 * second);
  // Three windows of 30 s cover only 90 of the 100 s.
  ASSERT_GE(windows.size(), 4u);
  for (const auto& w : windows) EXPECT_LE(w.end - w.begin, 30 * second);
  EXPECT_EQ(windows.back().end, samples.size());
  EXPECT_TRUE(split_at_pauses({}, 30 * second, 5 * second).empty());
}

}  // namespace
}  // namespace voxtari::speech
