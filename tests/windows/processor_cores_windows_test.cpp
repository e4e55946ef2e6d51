// The engine's thread count follows the processors this process may run on,
// not the machine's.
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>

#include "platform/processor_cores.h"

namespace {

using voxtari::platform::processors_free_now;
using voxtari::platform::usable_physical_cores;

TEST(ProcessorCoresWindows, TheProcessAffinityBoundsTheCoresAndTheFreeProcessors) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  // With a single processor the mask cannot be narrowed, so the test would show nothing.
  if (std::popcount(static_cast<unsigned long long>(process)) < 2)
    GTEST_SKIP() << "one processor only";
  const int all_free = processors_free_now();
  EXPECT_EQ(all_free, std::popcount(static_cast<unsigned long long>(process)));

  // The lowest processor alone.
  const DWORD_PTR one = process & (~process + 1);
  // The two's complement trick keeps only the lowest set bit: a process mask of 1100 gives 0011 +
  // 1 = 0100, a processor this process already had.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), one));
  EXPECT_EQ(processors_free_now(), 1);
  EXPECT_EQ(usable_physical_cores(), 1);
  // Affinity belongs to the whole process, so the saved mask goes back before any later test runs.
  // The checks above are EXPECTs, which do not return early and skip this.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
  EXPECT_EQ(processors_free_now(), all_free);
  EXPECT_GE(usable_physical_cores(), 1);
}

}  // namespace
