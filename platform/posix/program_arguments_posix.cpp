#include "platform/command_line.h"

namespace voxtari::platform {

Result<std::vector<std::string>> program_arguments(int argc, char** argv) {
  if (argc < 1) return std::vector<std::string>();
  return std::vector<std::string>(argv + 1, argv + argc);
}

void use_utf8_console() {}

}  // namespace voxtari::platform
