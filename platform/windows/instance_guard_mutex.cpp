#include <windows.h>

#include "platform/instance_guard.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

constexpr std::intptr_t kNoHandle = -1;

void close_handle(std::intptr_t handle) {
  if (handle != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace

Result<std::optional<InstanceGuard>> InstanceGuard::acquire() {
  // Not owned and never waited on: the mutex's existence is the signal, and
  // it goes away with the last handle, however the process holding it ends.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceMutexName);
  // Read at once: any later call may overwrite it.
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) return windows::windows_error("cannot create the instance mutex", error);
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return std::optional<InstanceGuard>();
  }
  return std::optional<InstanceGuard>(InstanceGuard(reinterpret_cast<std::intptr_t>(mutex)));
}

Result<std::optional<InstanceGuard>> InstanceGuard::acquire_in(const std::filesystem::path&) {
  return acquire();
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNoHandle;
}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    close_handle(handle_);
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

InstanceGuard::~InstanceGuard() {
  close_handle(handle_);
}

}  // namespace voxtari::platform
