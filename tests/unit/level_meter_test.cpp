// The meter's readings as the pages get them, from blocks fed through the
// capture callback as the sound server delivers them.
#include "app/level_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/capture_callback.h"
#include "audio/recording_claim.h"

namespace voxtari::app {
namespace {

class LinesConsole final : public Console {
 public:
  void out(std::string_view line) override { lines.emplace_back(line); }
  void err(std::string_view) override {}
  std::vector<std::string> lines;
};

struct Emitted {
  std::string event;
  nlohmann::json payload;
  std::string label;
};

class LevelMeterTest : public ::testing::Test {
 protected:
  // The levels emitted by one reading (none or one).
  std::vector<float> read() {
    std::vector<Emitted> emitted;
    meter.tick([&](std::string_view event, const nlohmann::json& payload, std::string_view label) {
      emitted.push_back({std::string(event), payload, std::string(label)});
    });
    std::vector<float> levels;
    for (const auto& e : emitted) {
      EXPECT_EQ(e.event, kAudioLevelEvent);
      EXPECT_EQ(e.label, "main");
      levels.push_back(e.payload.at("level").get<float>());
    }
    return levels;
  }

  AppState state = AppState::create();
  LinesConsole console;
  LevelMeter meter{state, console, false};
  audio::CaptureCallback capture{state, nullptr, 2, 48000, console};
};

std::vector<float> stereo(float left, float right, size_t frames = 480) {
  std::vector<float> block;
  for (size_t i = 0; i < frames; ++i) {
    const float sign = i % 2 ? -1.0f : 1.0f;
    block.push_back(sign * left);
    block.push_back(sign * right);
  }
  return block;
}

TEST_F(LevelMeterTest, SaysNothingWhileNoRecordingIsOn) {
  capture(stereo(0.5f, 0.5f));
  EXPECT_TRUE(read().empty());
  audio::begin_recording(state);
  (void)audio::claim_recording(state);
  capture(stereo(0.5f, 0.5f));
  EXPECT_TRUE(read().empty());
}

TEST_F(LevelMeterTest, GivesTheLoudestPeakSinceTheLastReading) {
  // A block heard before the start belongs to no recording.
  audio::begin_recording(state);
  EXPECT_EQ(read(), std::vector<float>{0.0f}) << "nothing delivered yet";

  capture(stereo(0.25f, 0.25f));
  capture(stereo(1.0f, 1.0f));  // a loud block between two quiet ones
  capture(stereo(0.25f, 0.25f));
  EXPECT_EQ(read(), std::vector<float>{1.0f});

  capture(stereo(0.5f, 0.0f));  // what the mix of the two channels keeps
  const auto mixed = read();
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_NEAR(mixed[0], 0.25f, 0.001f);

  // Digital silence reads exactly zero, so the page can tell a dead
  // microphone from a quiet room.
  capture(stereo(0.0f, 0.0f));
  EXPECT_EQ(read(), std::vector<float>{0.0f});
  EXPECT_EQ(read(), std::vector<float>{0.0f}) << "no block since the last reading";
}

TEST_F(LevelMeterTest, ANewRecordingDoesNotShowTheLastOnesSound) {
  audio::begin_recording(state);
  capture(stereo(1.0f, 1.0f));
  (void)audio::claim_recording(state);
  audio::begin_recording(state);
  EXPECT_EQ(read(), std::vector<float>{0.0f});
}

TEST_F(LevelMeterTest, ReportsEachReadingWhenAsked) {
  LevelMeter reporting{state, console, true};
  audio::begin_recording(state);
  capture(stereo(0.5f, 0.5f));
  reporting.tick([](std::string_view, const nlohmann::json&, std::string_view) {});
  reporting.tick([](std::string_view, const nlohmann::json&, std::string_view) {});
  EXPECT_EQ(console.lines, (std::vector<std::string>{"[LEVEL] 0.500", "[LEVEL] 0.000"}));
  console.lines.clear();
  (void)read();
  EXPECT_TRUE(console.lines.empty()) << "a meter not asked to report stays quiet";
}

}  // namespace
}  // namespace voxtari::app
