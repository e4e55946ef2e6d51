#include <windows.h>

#include <bit>
#include <thread>
#include <vector>

#include "platform/processor_cores.h"

namespace voxtari::platform {

namespace {

// The processors of this process's affinity (start /affinity, a job's limit,
// taskset under wine), in its own processor group; 0 where Windows does not
// say.
KAFFINITY process_processors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return process;
}

}  // namespace

int usable_physical_cores() {
  DWORD bytes = 0;
  GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &bytes);
  std::vector<char> buffer(bytes);
  auto* info = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (bytes == 0 || !GetLogicalProcessorInformationEx(RelationProcessorCore, info, &bytes)) {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads > 1 ? static_cast<int>(threads / 2) : 1;
  }
  const KAFFINITY allowed = process_processors();
  PROCESSOR_NUMBER current{};
  GetCurrentProcessorNumberEx(&current);
  const WORD group = current.Group;
  int cores = 0;
  for (DWORD offset = 0; offset < bytes;) {
    auto* entry =
        reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
    if (entry->Relationship == RelationProcessorCore) {
      const GROUP_AFFINITY& mask = entry->Processor.GroupMask[0];
      // A core counts when this process may run on one of its processors.
      if (allowed == 0 || (mask.Group == group && (mask.Mask & allowed) != 0)) ++cores;
    }
    offset += entry->Size;
  }
  return cores > 0 ? cores : 1;
}

// Windows keeps no count of runnable threads that a program can read
// cheaply: every processor this process may run on counts as free.
int processors_free_now() {
  const KAFFINITY allowed = process_processors();
  if (allowed != 0) return std::popcount(static_cast<unsigned long long>(allowed));
  const DWORD processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return processors > 0 ? static_cast<int>(processors) : 1;
}

void lower_this_thread_priority() {
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace voxtari::platform
