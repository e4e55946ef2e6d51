// The update helper with its trusted settings taken from the command line,
// for tests; the installed helper has them built in.
// Usage: voxtari_test_update_helper KEY-FILE PRIVATE-PARENT PACKAGE-MANAGER PACKAGE
#include <cstdio>
#include <fstream>
#include <sstream>

#include "updater/linux/update_helper.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s KEY-FILE PRIVATE-PARENT PACKAGE-MANAGER PACKAGE\n", argv[0]);
    return 2;
  }
  std::ifstream key_file(argv[1]);
  std::ostringstream key;
  key << key_file.rdbuf();
  const voxtari::updater::UpdateHelperSettings settings{
      .public_key = key.str(),
      .private_parent = argv[2],
      .install_command = {argv[3], "install", "-y"},
      .install_environment = {"PATH=/usr/bin:/bin"},
      .require_root = false,
  };
  char* arguments[] = {argv[0], argv[4]};
  return voxtari::updater::run_update_helper(settings, 2, arguments);
}
