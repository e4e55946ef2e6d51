#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.h"
#include "platform/instance_guard.h"
#include "platform/user_temp_dir.h"

namespace voxtari::platform {

Result<std::optional<InstanceGuard>> InstanceGuard::acquire() {
  VOXTARI_TRY(dir, user_temp_dir());
  return acquire_in(*dir);
}

Result<std::optional<InstanceGuard>> InstanceGuard::acquire_in(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kInstanceLockName;
  // Close-on-exec keeps programs that we start from inheriting the lock;
  // no-follow keeps a planted link from pointing the lock elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(path.string(), errno);
  InstanceGuard guard(fd);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return std::optional<InstanceGuard>();
    return os_error(path.string(), errno);
  }
  return std::optional<InstanceGuard>(std::move(guard));
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

InstanceGuard::~InstanceGuard() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace voxtari::platform
