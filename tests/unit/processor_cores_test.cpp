// How many threads the engine may split a transcription across, asked of the
// real system.
#include "platform/processor_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using voxtari::platform::processors_free_now;
using voxtari::platform::usable_physical_cores;

// Two processors of this process's own, both kept busy by threads of its
// own: none is free beside the asking thread, whatever else the machine runs.
TEST(ProcessorsFreeNow, ProcessorsKeptBusyByOtherThreadsAreNotFree) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "one processor only";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two), ++taken;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);

  EXPECT_GE(processors_free_now(), 1);
  EXPECT_LE(processors_free_now(), 2);
  EXPECT_LE(usable_physical_cores(), 2);

  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 2; ++i)
    busy.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int free_while_busy = processors_free_now();
  stop = true;
  for (auto& thread : busy) thread.join();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(free_while_busy, 1);
}

}  // namespace
