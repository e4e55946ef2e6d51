#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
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
  if ((info.st_mode & 077) != 0) return failure(dir.string() + " is open to other users");
  return {};
}

// Makes `dir` (0700) unless it is there, then checks that it is ours.
Result<void> make_private(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(dir.string(), errno);
  return check_private(dir);
}

// The folder under the home folder that stands in when the shared temp
// folder's is taken: nobody else can make anything there.
std::optional<std::filesystem::path> home_run_dir() {
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
    cache = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home == '/')
    cache = std::filesystem::path(home) / ".cache";
  else
    return std::nullopt;
  return cache / "voxtari" / "run";
}

}  // namespace

// In the shared temp folder anybody can make a folder by our folder's name
// before we do, or a link by it; that one is not used, and the folder under
// the home folder stands in. Once that stand-in exists it comes first, so
// that the program and the toggle command, and a second start, agree on one
// folder even after the other user's is gone.
Result<std::filesystem::path> user_temp_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    std::filesystem::path dir(runtime);
    if (check_private(dir)) return dir;
  }
  const auto stand_in = home_run_dir();
  if (stand_in && check_private(*stand_in)) return *stand_in;

  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const std::filesystem::path dir = base / ("voxtari-" + std::to_string(::geteuid()));
  auto shared = make_private(dir);
  if (shared) return dir;
  if (!stand_in) return failure(shared.error());

  // Its parents are the user's own folders, made with the user's modes.
  std::filesystem::create_directories(stand_in->parent_path(), ec);
  if (ec)
    return failure(shared.error() + "; " + stand_in->parent_path().string() + ": " + ec.message());
  if (auto own = make_private(*stand_in); !own) return failure(shared.error() + "; " + own.error());
  return *stand_in;
}

}  // namespace voxtari::platform
