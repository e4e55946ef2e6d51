#include <cstdlib>

#include "platform/user_data_dir.h"

namespace voxtari::platform {

Result<std::filesystem::path> user_data_dir() {
  // A relative value is invalid by the base directory rules and is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return std::filesystem::path(data);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return failure("neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace voxtari::platform
