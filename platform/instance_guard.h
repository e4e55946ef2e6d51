#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace voxtari::platform {

inline constexpr const char* kInstanceLockName = "voxtari-app-instance.lock";
inline constexpr const char* kAnotherInstanceRunning = "Another instance is already running";
// The kernel object that stands for the running instance on Windows.
inline constexpr const wchar_t* kInstanceMutexName = L"voxtari-app-instance";

// One running instance per user: an exclusive lock on a file in the user's
// own runtime folder (Linux), or a named mutex in the namespace of the user's
// logon (Windows), held for as long as the guard lives. The system drops it
// when the process ends, however it ends.
//
// Thread safety: take it once, at start-up, before other threads exist.
class InstanceGuard {
 public:
  // Takes the lock in user_temp_dir(). No guard when another process of
  // this user holds it; an error (with the system's text) when the lock file
  // cannot be created or locked.
  static Result<std::optional<InstanceGuard>> acquire();
  // The same in `dir`. Windows has no lock file: the mutex's namespace is
  // the logon session, so `dir` is not used there and this is acquire().
  static Result<std::optional<InstanceGuard>> acquire_in(const std::filesystem::path& dir);

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

 private:
  // A file descriptor (Linux) or a HANDLE (Windows); -1 for none.
  explicit InstanceGuard(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace voxtari::platform
