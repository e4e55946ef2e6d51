// How many threads the engine may split a transcription across, asked of the
// real system.
#include "platform/processor_cores.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using voxtari::platform::processors_free_now;
using voxtari::platform::usable_physical_cores;

// Two processors of this process's own.
class TwoProcessors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
    if (CPU_COUNT(&before_) < 2) GTEST_SKIP() << "one processor only";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &before_)) CPU_SET(cpu, &two), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    restore_ = true;
  }
  void TearDown() override {
    stop_ = true;
    for (auto& thread : busy_) thread.join();
    if (restore_) sched_setaffinity(0, sizeof before_, &before_);
  }

  // Two threads that spin until the test ends, named `name` (empty: the
  // caller's name, which threads take from the thread that starts them).
  void keep_both_busy(const char* name) {
    for (int i = 0; i < 2; ++i)
      busy_.emplace_back([this, name] {
        if (*name) pthread_setname_np(pthread_self(), name);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The most the machine leaves free over a few tries.
  static int most_free() {
    int most = 0;
    for (int i = 0; i < 10; ++i) most = std::max(most, processors_free_now());
    return most;
  }

 private:
  cpu_set_t before_{};
  bool restore_ = false;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> busy_;
};

// Kept busy by other threads (a build, a video call): none is free beside
// the asking thread, whatever else the machine runs.
TEST_F(TwoProcessors, ProcessorsKeptBusyByOtherThreadsAreNotFree) {
  EXPECT_GE(processors_free_now(), 1);
  EXPECT_LE(processors_free_now(), 2);
  EXPECT_LE(usable_physical_cores(), 2);
  keep_both_busy("busy");
  EXPECT_EQ(most_free(), 1);
}

// The asking thread's own team, spinning for a moment after its last
// product, does not hold the processors from its next one.
TEST_F(TwoProcessors, TheCallersOwnTeamDoesNotCountAgainstIt) {
  if (most_free() < 2) GTEST_SKIP() << "the machine keeps these processors busy";
  keep_both_busy("");
  EXPECT_EQ(most_free(), 2);
}

}  // namespace
