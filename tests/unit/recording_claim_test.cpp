// A recording is claimed by exactly one stop, and the blocks on their way
// when it is claimed still reach it, whatever starts and stops come between.
#include "audio/recording_claim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace voxtari;
using namespace voxtari::audio;

constexpr size_t kNoLimit = 1'000'000;

// What the capture callback does with a block it read the flag for.
void deliver(const AppState& state, uint64_t generation, SampleVector block) {
  state.audio_buffer->with(
      [&](CaptureBuffer& buffer) { append_block(buffer, generation, block, kNoLimit); });
}

TEST(RecordingClaim, OneStopClaimsAndASecondFindsNothing) {
  AppState state = AppState::create();
  EXPECT_FALSE(claim_recording(state)) << "nothing recorded yet";

  const uint64_t g = begin_recording(state);
  deliver(state, g, {1, 2, 3});
  state.auto_stopped->set(true);  // the automatic stop fired

  auto first = claim_recording(state);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples, (SampleVector{1, 2, 3}));
  EXPECT_FALSE(state.recording());
  EXPECT_FALSE(state.auto_stopped->get());
  EXPECT_FALSE(claim_recording(state)) << "the same recording claimed twice";
}

TEST(RecordingClaim, LateBlocksReachTheClaimedRecordingEvenAfterANewStart) {
  AppState state = AppState::create();
  const uint64_t first = begin_recording(state);
  deliver(state, first, {1, 2});
  auto claimed = claim_recording(state);
  ASSERT_TRUE(claimed);

  // A start during the settle wait, then a block read before the claim and
  // one of the new recording.
  const uint64_t second = begin_recording(state);
  deliver(state, first, {3});
  deliver(state, second, {7, 8});
  collect_late_blocks(state, *claimed);
  EXPECT_EQ(claimed->samples, (SampleVector{1, 2, 3}));
  EXPECT_EQ(state.current_samples(), (SampleVector{7, 8}));

  // Once collected, a straggler of the first recording goes nowhere.
  deliver(state, first, {9});
  EXPECT_EQ(state.current_samples(), (SampleVector{7, 8}));
  EXPECT_TRUE(state.audio_buffer->get().settling.empty());
}

TEST(RecordingClaim, ABlockOfANewerRecordingMayArriveBeforeItsStartEmptiesTheBuffer) {
  AppState state = AppState::create();
  const uint64_t first = begin_recording(state);
  deliver(state, first, {1});
  // A restart: the old recording is given up, its late blocks dropped.
  const uint64_t second = first + 1;
  deliver(state, second, {5});
  deliver(state, first, {2});
  EXPECT_EQ(state.current_samples(), (SampleVector{5}));
}

TEST(RecordingClaim, LimitStopsTheCurrentRecordingOnce) {
  CaptureBuffer buffer;
  const SampleVector block(3, 1);
  EXPECT_EQ(append_block(buffer, 1, block, 4), BlockFate::kept);
  EXPECT_EQ(append_block(buffer, 1, block, 4), BlockFate::filled_to_limit);
  EXPECT_EQ(append_block(buffer, 1, block, 4), BlockFate::dropped);
  EXPECT_EQ(buffer.samples.size(), 4u);
}

// Stops racing each other and the capture: every recording is claimed at
// most once, and no sample is lost or given to two recordings.
TEST(RecordingClaim, ConcurrentStopsAndCaptureNeverShareOrLoseSamples) {
  AppState state = AppState::create();
  std::atomic<bool> done{false};
  std::atomic<int64_t> delivered{0};
  std::thread capture([&] {
    while (!done) {
      const RecordingFlag flag = state.is_recording->get();
      if (!flag.on) continue;
      state.audio_buffer->with([&](CaptureBuffer& buffer) {
        if (append_block(buffer, flag.generation, SampleVector{1}, kNoLimit) != BlockFate::dropped)
          ++delivered;
      });
    }
  });
  std::atomic<int64_t> claimed{0};
  std::atomic<int> claims{0};
  auto stopper = [&] {
    for (int i = 0; i < 2000; ++i) {
      if (auto recording = claim_recording(state)) {
        collect_late_blocks(state, *recording);
        claimed += static_cast<int64_t>(recording->samples.size());
        ++claims;
      }
    }
  };
  int starts = 0;
  std::thread stop_a(stopper), stop_b(stopper);
  for (; starts < 2000; ++starts) begin_recording(state);
  stop_a.join();
  stop_b.join();
  done = true;
  capture.join();
  // What is left belongs to a recording nobody stopped (or was restarted).
  const int64_t left = static_cast<int64_t>(state.current_samples().size());
  EXPECT_LE(claims.load(), starts);
  EXPECT_LE(claimed.load() + left, delivered.load());
  EXPECT_TRUE(state.audio_buffer->get().settling.empty());
}

}  // namespace
