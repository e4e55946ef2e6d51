#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace voxtari::platform {

inline constexpr const char* kInstanceLockName = "voxtari-app-instance.lock";
inline constexpr const char* kAnotherInstanceRunning = "Another instance is already running";

// One running instance per user: an exclusive lock on a file in the user's
// own runtime folder, held for as long as the guard lives. The system drops
// the lock when the process ends, however it ends.
//
// Thread safety: take it once, at start-up, before other threads exist.
class InstanceGuard {
 public:
  // Takes the lock in user_temp_dir(). No guard when another process of
  // this user holds it; an error (with the system's text) when the lock file
  // cannot be created or locked.
  static Result<std::optional<InstanceGuard>> acquire();
  // The same in `dir`.
  static Result<std::optional<InstanceGuard>> acquire_in(const std::filesystem::path& dir);

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

 private:
  explicit InstanceGuard(int handle) : handle_(handle) {}
  int handle_ = -1;
};

}  // namespace voxtari::platform
