// Takes the single-instance guard the way the program's start-up does, says
// "held" on standard output and keeps it until standard input closes.
//   voxtari_windows_instance_probe
// Exit status 1 with the program's text when another instance holds it, 2
// when the mutex cannot be created at all.
#include <iostream>
#include <string>

#include "platform/instance_guard.h"

int main() {
  using namespace voxtari::platform;
  auto guard = InstanceGuard::acquire();
  if (!guard) {
    std::cerr << "Failed to create the instance mutex: " << guard.error() << std::endl;
    return 2;
  }
  if (!*guard) {
    std::cerr << kAnotherInstanceRunning << std::endl;
    return 1;
  }
  std::cout << "held" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
