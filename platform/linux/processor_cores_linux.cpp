#include <sched.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/processor_cores.h"

namespace voxtari::platform {

int usable_physical_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads > 1 ? static_cast<int>(threads / 2) : 1;
  }
  // Hardware threads of one core share its (package, core) numbers.
  std::set<std::pair<std::string, std::string>> cores;
  int threads = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    ++threads;
    const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::string package, core;
    std::ifstream(topology + "physical_package_id") >> package;
    std::ifstream(topology + "core_id") >> core;
    if (core.empty()) core = "cpu" + std::to_string(cpu);  // no topology: one core each
    cores.emplace(package, core);
  }
  if (cores.empty()) return threads > 0 ? threads : 1;
  return static_cast<int>(cores.size());
}

}  // namespace voxtari::platform
