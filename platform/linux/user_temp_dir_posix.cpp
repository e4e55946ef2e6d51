/*
 * Picks a per-user folder for temporary files. The runtime directory from the environment is taken
 * if it is absolute and passes the privacy check; otherwise a folder named after the effective
 * user id is made under the temporary directory and must pass the same check.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/os_error.h"
#include "platform/user_temp_dir.h"

namespace voxtari::platform {
namespace {

// A folder is ours when it is a real directory (not a link), owned by us and
// closed to everybody else.
Result<void> check_private(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return os_error(dir.string(), errno);
  if (!S_ISDIR(info.st_mode)) return failure(dir.string() + " is not a directory");
  if (info.st_uid != ::geteuid()) return failure(dir.string() + " belongs to another user");
  // Mode 0700 gives 0 here and passes; 0750 leaves 050 and fails.
  if ((info.st_mode & 077) != 0) return failure(dir.string() + " is open to other users");
  return {};
}

}  // namespace

Result<std::filesystem::path> user_temp_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    std::filesystem::path dir(runtime);
    if (check_private(dir)) return dir;
  }
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const std::filesystem::path dir = base / ("voxtari-" + std::to_string(::geteuid()));
  // A folder that already exists is no error yet; the check below decides whether it is ours.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(dir.string(), errno);
  if (auto ok = check_private(dir); !ok) return failure(ok.error());
  return dir;
}

}  // namespace voxtari::platform
