// Takes the single-instance guard the way the program's start-up does, says
// "held" on standard output and keeps it until standard input closes.
//   voxtari_instance_probe
// Exit status 1 with the program's text when another instance holds it, 2
// when the lock cannot be taken at all.
#include <iostream>
#include <string>

#include "platform/instance_guard.h"

int main() {
  using namespace voxtari::platform;
  auto guard = InstanceGuard::acquire();
  if (!guard) {
    std::cerr << "Failed to take the instance lock: " << guard.error() << std::endl;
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
