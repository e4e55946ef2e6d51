#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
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

namespace {

// The runnable tasks of the whole system now, this thread among them: the
// fourth field of /proc/loadavg, "running/total". 0 when unreadable.
int runnable_tasks() {
  std::ifstream loadavg("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  int running = 0;
  char slash = 0;
  if (!(loadavg >> one >> five >> fifteen >> running >> slash) || slash != '/') return 0;
  return running;
}

std::string thread_name(const std::string& comm_path) {
  std::ifstream file(comm_path);
  std::string name;
  std::getline(file, name);
  return name;
}

// The runnable threads of this process that bear the caller's name: the
// caller and the threads it started, which take its name (the products'
// OpenMP team, spinning for a moment after each product). At least 1.
int own_team_running() {
  const std::string name = thread_name("/proc/thread-self/comm");
  int running = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "tid (comm) S ...": the name may hold spaces and parentheses.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
      continue;
    if (line[close + 2] == 'R' && line.compare(open + 1, close - open - 1, name) == 0) ++running;
  }
  return std::max(running, 1);
}

}  // namespace

int processors_free_now() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                             ? CPU_COUNT(&allowed)
                             : static_cast<int>(std::thread::hardware_concurrency());
  if (processors < 1) return 1;
  // A moment's count catches threads that run for a blink (ours, the
  // desktop's); the least of a few is the load that stays.
  // The caller's own team does not count against it: right after a
  // product it still spins, waiting for the next.
  int others = 0;
  for (int sample = 0; sample < 3; ++sample) {
    const int now = runnable_tasks();
    if (now == 0) return processors;
    const int not_ours = std::max(now - own_team_running(), 0);
    others = sample == 0 ? not_ours : std::min(others, not_ours);
    if (sample < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::clamp(processors - others, 1, processors);
}

// On Linux the nice value belongs to the thread; five steps give it about a
// third of a normal thread's share of a contended processor.
void lower_this_thread_priority() {
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  (void)setpriority(PRIO_PROCESS, thread, std::min(now + 5, 19));
}

}  // namespace voxtari::platform
