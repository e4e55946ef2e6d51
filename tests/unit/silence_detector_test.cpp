#include "audio/silence_detector.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using voxtari::Cell;
using voxtari::audio::SilenceDetector;

constexpr uint32_t kRate = 48000;
const std::vector<int16_t> kQuiet(480, 200);  // 10 ms below a threshold of 1000
const std::vector<int16_t> kLoud = [] {
  std::vector<int16_t> block(480, 0);
  block[240] = -1000;  // one sample at the threshold makes the block loud
  return block;
}();

struct Fixture {
  std::shared_ptr<Cell<bool>> auto_stopped = std::make_shared<Cell<bool>>(false);
  SilenceDetector detector{auto_stopped};

  // Feeds `blocks` 10 ms blocks and returns how many it took to fire (0 if never).
  int feed_until_fired(const std::vector<int16_t>& block, int blocks) {
    for (int i = 1; i <= blocks; ++i) {
      detector.feed(block, kRate);
      if (auto_stopped->get()) return i;
    }
    return 0;
  }
};

TEST(SilenceDetector, FiresAfterExactlyTheSetSilenceWithoutSpeech) {
  Fixture f;
  f.detector.arm(2.0f, 1000);
  EXPECT_EQ(f.feed_until_fired(kQuiet, 1000), 200);
}

TEST(SilenceDetector, LoudBlockRestartsTheCount) {
  Fixture f;
  f.detector.arm(2.0f, 1000);
  EXPECT_EQ(f.feed_until_fired(kQuiet, 150), 0);
  f.detector.feed(kLoud, kRate);
  EXPECT_EQ(f.feed_until_fired(kQuiet, 1000), 200);
}

TEST(SilenceDetector, FractionalDurationCountsSamplesNotBlocks) {
  Fixture f;
  f.detector.arm(0.25f, 1000);
  // 12000 samples of silence end inside the 25th 480-sample block.
  EXPECT_EQ(f.feed_until_fired(kQuiet, 100), 25);
}

TEST(SilenceDetector, NonPositiveOrNonFiniteDurationNeverFires) {
  for (float duration : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()}) {
    Fixture f;
    f.detector.arm(duration, 1000);
    EXPECT_EQ(f.feed_until_fired(std::vector<int16_t>(480, 0), 10000), 0) << duration;
  }
}

TEST(SilenceDetector, RearmingStartsANewCountWithNewSettings) {
  Fixture f;
  f.detector.arm(2.0f, 1000);
  EXPECT_EQ(f.feed_until_fired(kQuiet, 199), 0);
  // A new recording with a lower threshold: the old count must not carry over,
  // and 200 is now loud.
  f.detector.arm(1.0f, 100);
  EXPECT_EQ(f.feed_until_fired(kQuiet, 1000), 0);
  f.detector.arm(1.0f, 1000);
  EXPECT_EQ(f.feed_until_fired(kQuiet, 1000), 100);
}

TEST(SilenceDetector, FiresOncePerRecording) {
  Fixture f;
  f.detector.arm(0.1f, 1000);
  EXPECT_EQ(f.feed_until_fired(kQuiet, 100), 10);
  // The page's start clears the flag; without a new arm the detector stays quiet.
  f.auto_stopped->set(false);
  EXPECT_EQ(f.feed_until_fired(kQuiet, 100), 0);
}

TEST(SilenceDetector, LowestSampleCountsWithFullMagnitude) {
  Fixture f;
  f.detector.arm(0.1f, 32767);
  std::vector<int16_t> block(480, -32768);
  EXPECT_EQ(f.feed_until_fired(block, 100), 0);
}

}  // namespace
