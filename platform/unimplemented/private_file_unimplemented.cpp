// Systems where files only this user may read cannot be written yet: the
// settings stay as they are on disk.
#include "platform/private_file.h"

namespace voxtari::platform {

Result<void> replace_private_file(const std::filesystem::path& path, std::string_view) {
  return failure("Writing " + path.string() +
                 " for this user alone is not available on this system");
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view) {
  return failure("Moving " + path.string() + " aside is not available on this system");
}

}  // namespace voxtari::platform
