// The capture callback's own rules, fed blocks directly.
#include "audio/capture_callback.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/recording_claim.h"
#include "desktop_session.h"

namespace voxtari::audio {
namespace {

TEST(CaptureCallback, AppendsMixedBlocksOnlyWhileRecording) {
  AppState state = AppState::create();
  test::CapturingConsole console;
  CaptureCallback capture(state, nullptr, 2, 48000, console);

  const std::vector<float> block = {1.0f, 0.5f, 0.25f, -0.25f};
  capture(block);
  EXPECT_TRUE(state.current_samples().empty());

  begin_recording(state);
  capture(block);
  capture(block);
  EXPECT_EQ(state.current_samples(), (SampleVector{24575, 0, 24575, 0}));
}

TEST(CaptureCallback, StopsAtTheRecordingLimitOncePerRecording) {
  AppState state = AppState::create();
  test::CapturingConsole console;
  // One second at 4 Hz: four samples.
  CaptureCallback capture(state, nullptr, 1, 4, console, 1);
  begin_recording(state);

  const std::vector<float> block = {0.5f, 0.5f, 0.5f};
  capture(block);
  EXPECT_FALSE(state.auto_stopped->get());
  capture(block);
  capture(block);
  EXPECT_EQ(state.current_samples().size(), 4u);
  EXPECT_TRUE(state.auto_stopped->get());
  EXPECT_EQ(console.err_lines(), std::vector<std::string>{kRecordingLimitReached});

  // The next recording starts from an empty buffer and may reach it again.
  begin_recording(state);
  capture(block);
  capture(block);
  EXPECT_EQ(state.current_samples().size(), 4u);
  EXPECT_EQ(console.err_lines().size(), 2u);
}

TEST(CaptureCallback, FeedsTheSilenceDetectorWithTheStreamRate) {
  AppState state = AppState::create();
  test::CapturingConsole console;
  auto detector = std::make_shared<SilenceDetector>(state.auto_stopped);
  CaptureCallback capture(state, detector, 1, 10, console);
  detector->arm(1.0f, 1000);
  begin_recording(state);

  const std::vector<float> quiet(5, 0.0f);
  capture(quiet);
  EXPECT_FALSE(state.auto_stopped->get());
  capture(quiet);  // ten samples at 10 Hz: one second of silence
  EXPECT_TRUE(state.auto_stopped->get());
}

}  // namespace
}  // namespace voxtari::audio
