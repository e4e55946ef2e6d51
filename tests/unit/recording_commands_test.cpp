/*
 * Checks what starting a recording does to the shared state: when it is refused, what it resets,
 * how it nests its locks and how it arms the silence detector. Some tests first put the state into
 * a known shape with Fixture::fill, then start and read the state back.
 */
#include "audio/recording_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace voxtari;
using audio::check_auto_stopped;
using audio::start_recording;

struct Fixture {
  AppState state = AppState::create();
  // Shares the state's auto_stopped, so check_auto_stopped sees the detector fire. It must stay
  // declared after state, which it is built from.
  audio::SilenceDetector detector{state.auto_stopped};

  void fill(bool recording, bool auto_stopped, SampleVector buffer) {
    state.is_recording->with([&](RecordingFlag& flag) { flag.on = recording; });
    state.auto_stopped->set(auto_stopped);
    const uint64_t generation = state.is_recording->get().generation;
    state.audio_buffer->with([&](CaptureBuffer& b) {
      // Gives the samples the flag's present generation, so that they count as the current
      // recording's.
      b.generation = generation;
      b.samples = std::move(buffer);
    });
  }
};

TEST(AppState, StartsNotReadyAt48k) {
  AppState state = AppState::create();
  EXPECT_FALSE(state.recording());
  EXPECT_TRUE(state.current_samples().empty());
  EXPECT_EQ(state.sample_rate->get(), 48000u);
  EXPECT_FALSE(state.auto_stopped->get());
  EXPECT_FALSE(state.stream_ready->get());
}

TEST(StartRecording, RefusesBeforeTheStreamIsReadyAndChangesNothing) {
  Fixture f;
  f.fill(false, true, {1, 2, 3});
  auto result = start_recording(f.state, f.detector, 5.0f, 1000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "オーディオストリームがまだ準備できていません");
  EXPECT_FALSE(f.state.recording());
  EXPECT_TRUE(f.state.auto_stopped->get());
  EXPECT_EQ(f.state.current_samples(), (SampleVector{1, 2, 3}));
  EXPECT_TRUE(check_auto_stopped(f.state));
}

TEST(StartRecording, EmptiesTheBufferRaisesTheFlagAndClearsAutoStop) {
  Fixture f;
  f.state.stream_ready->set(true);
  // The second pass starts while a recording is on: that is no error, and the old samples are
  // dropped.
  for (bool already_recording : {false, true}) {
    f.fill(already_recording, true, {1, 2, 3});
    auto result = start_recording(f.state, f.detector, 5.0f, 1000);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "録音開始");
    EXPECT_TRUE(f.state.recording());
    EXPECT_FALSE(check_auto_stopped(f.state));
    EXPECT_FALSE(check_auto_stopped(f.state));
    EXPECT_TRUE(f.state.current_samples().empty());
  }
}

TEST(StartRecording, TakesAutoStoppedWhileHoldingIsRecording) {
  Fixture f;
  f.state.stream_ready->set(true);
  std::promise<void> release;
  std::promise<void> held;
  // Hold auto_stopped so that start_recording stops inside is_recording's lock.
  std::thread holder([&] {
    f.state.auto_stopped->with([&](bool&) {
      // Signalled from inside the lock, so auto_stopped is surely busy before start_recording is
      // launched.
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  auto start = std::async(std::launch::async,
                          [&] { return start_recording(f.state, f.detector, 5.0f, 1000); });
  // start_recording must end up holding is_recording while it waits for
  // auto_stopped: a reader of is_recording then blocks. Until start_recording
  // gets that far a reader returns at once, so try until one blocks.
  std::future<bool> reader;
  bool blocked = false;
  for (int attempt = 0; attempt < 100 && !blocked; ++attempt) {
    reader = std::async(std::launch::async, [&] { return f.state.recording(); });
    // A reader still waiting after 50 ms is taken as blocked. One that returns sooner must have
    // seen false, since a raised flag would mean the start did not wait for auto_stopped.
    blocked = reader.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
    if (!blocked) {
      EXPECT_FALSE(reader.get()) << "raised without taking auto_stopped";
    }
  }
  EXPECT_TRUE(blocked) << "is_recording was never held while auto_stopped was busy";
  release.set_value();
  holder.join();
  EXPECT_TRUE(start.get());
  // This reader got the lock only after the start let it go, so it must see the flag raised.
  EXPECT_TRUE(reader.get());
}

TEST(StartRecording, ArmsTheDetectorForTheNewRecording) {
  Fixture f;
  f.state.stream_ready->set(true);
  ASSERT_TRUE(start_recording(f.state, f.detector, 0.01f, 1000));
  // 480 samples at 48000 per second last 0.01 s, just the silence asked for above, so the detector
  // fires.
  f.detector.feed(SampleVector(480, 0), 48000);
  EXPECT_TRUE(check_auto_stopped(f.state));
  // A duration of zero turns the automatic stop off: a full second of silence below does not fire
  // it. This start also clears the stop left by the first.
  ASSERT_TRUE(start_recording(f.state, f.detector, 0.0f, 1000));
  EXPECT_FALSE(check_auto_stopped(f.state));
  f.detector.feed(SampleVector(48000, 0), 48000);
  EXPECT_FALSE(check_auto_stopped(f.state));
}

}  // namespace
