#include <windows.h>

#include <thread>
#include <vector>

#include "platform/processor_cores.h"

namespace voxtari::platform {

int usable_physical_cores() {
  DWORD bytes = 0;
  GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &bytes);
  std::vector<char> buffer(bytes);
  auto* info = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (bytes == 0 || !GetLogicalProcessorInformationEx(RelationProcessorCore, info, &bytes)) {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads > 1 ? static_cast<int>(threads / 2) : 1;
  }
  int cores = 0;
  for (DWORD offset = 0; offset < bytes;) {
    auto* entry =
        reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
    if (entry->Relationship == RelationProcessorCore) ++cores;
    offset += entry->Size;
  }
  return cores > 0 ? cores : 1;
}

// Windows keeps no count of runnable threads that a program can read
// cheaply: every processor of the process's group counts as free.
int processors_free_now() {
  const DWORD processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return processors > 0 ? static_cast<int>(processors) : 1;
}

void lower_this_thread_priority() {
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace voxtari::platform
