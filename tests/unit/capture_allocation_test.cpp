// The capture callback runs on the sound server's delivery thread every
// 10 ms: a whole recording, and the late block of a stopped one, must go
// through it without a single allocation. This binary counts every
// allocation the program makes through operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "audio/capture_callback.h"
#include "audio/recording_claim.h"

namespace {

std::atomic<size_t> allocations{0};

void* counted(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return counted(size);
}
void* operator new[](std::size_t size) {
  return counted(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace voxtari::audio {
namespace {

class NullConsole final : public Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

std::vector<float> tone(size_t samples) {
  std::vector<float> block(samples);
  for (size_t i = 0; i < samples; ++i) block[i] = (i % 50 < 25) ? 0.25f : -0.25f;
  return block;
}

// Allocations made while `work` runs.
template <class Work>
size_t allocations_during(Work&& work) {
  const size_t before = allocations.load();
  work();
  return allocations.load() - before;
}

TEST(CaptureAllocation, TheCountSeesAnAllocation) {
  EXPECT_EQ(allocations_during([] { (void)std::make_unique<int>(1); }), 1u);
}

TEST(CaptureAllocation, AWholeRecordingAndItsLateBlockAllocateNothing) {
  NullConsole console;
  for (unsigned channels : {1u, 2u}) {
    AppState state = AppState::create();
    state.sample_rate->set(48000);
    auto detector = std::make_shared<SilenceDetector>(state.auto_stopped);
    detector->arm(5.0f, 100);
    CaptureCallback capture(state, detector, channels, 48000, console);
    const std::vector<float> block = tone(480 * channels);

    EXPECT_EQ(allocations_during([&] { capture(block); }), 0u) << "not recording";

    begin_recording(state);
    // Ten minutes of 10 ms blocks, the silence detector listening and the
    // level published.
    EXPECT_EQ(allocations_during([&] {
                for (int i = 0; i < 60'000; ++i) capture(block);
              }),
              0u)
        << channels << " channels";
    EXPECT_EQ(state.audio_buffer->get().samples.size(), 60'000u * 480);
    // The meter's reading, as its timer takes it between blocks.
    float level = 0;
    EXPECT_EQ(allocations_during([&] {
                capture(block);
                level = state.input_level->take();
              }),
              0u)
        << "level, " << channels << " channels";
    EXPECT_NEAR(level, 0.25f, 0.001f);

    auto stopped = claim_recording(state);
    ASSERT_TRUE(stopped);
    // A block read before the claim, arriving after it.
    const RecordingFlag before_claim{true, stopped->generation};
    EXPECT_EQ(allocations_during([&] {
                state.audio_buffer->with([&](CaptureBuffer& buffer) {
                  append_converted_block(buffer, before_claim.generation, block, channels,
                                         SIZE_MAX);
                });
              }),
              0u)
        << "late block, " << channels << " channels";
    collect_late_blocks(state, *stopped);
    EXPECT_EQ(stopped->samples.size(), 60'002u * 480);
  }
}

}  // namespace
}  // namespace voxtari::audio
