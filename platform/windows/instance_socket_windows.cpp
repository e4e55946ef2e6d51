// `voxtari --toggle` on Windows: a message on the running program's named
// pipe (user_pipe.h), answered "ok" or with the program's own text.
#include <windows.h>

#include <memory>

#include "platform/instance_socket.h"
#include "platform/windows/user_pipe.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_error.h"

namespace voxtari::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

constexpr const char* kOtherUser = "the toggle channel belongs to another user";

// One overlapped read or write on `pipe`, given up at `limit`.
Result<DWORD> transfer(HANDLE pipe, bool writing, void* bytes, DWORD size, DWORD limit_ms) {
  // Manual-reset, so the wait below does not clear the event the system sets when the transfer
  // ends.
  const Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return windows::windows_error("cannot wait for the program", ::GetLastError());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD done = 0;
  const BOOL started = writing ? ::WriteFile(pipe, bytes, size, &done, &overlapped)
                               : ::ReadFile(pipe, bytes, size, &done, &overlapped);
  // ERROR_IO_PENDING only means the transfer is still running. One that completes at once sets the
  // event too, so both cases share the wait below.
  if (!started && ::GetLastError() != ERROR_IO_PENDING)
    return windows::windows_error("the program did not answer", ::GetLastError());
  // After a timeout the cancelled transfer can still touch `overlapped` and `bytes`, so its end is
  // awaited before this frame and the caller's buffer go away.
  if (::WaitForSingleObject(event.get(), limit_ms) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &done, TRUE);
    return failure("the program did not answer in time");
  }
  if (!::GetOverlappedResult(pipe, &overlapped, &done, FALSE))
    return windows::windows_error("the program did not answer", ::GetLastError());
  return done;
}

}  // namespace

Result<std::filesystem::path> instance_socket_path() {
  VOXTARI_TRY(name, windows::toggle_pipe_name());
  return std::filesystem::path(*name);
}

Result<void> send_toggle(const std::filesystem::path& socket,
                         std::chrono::milliseconds answer_limit) {
  // The limit starts afresh for each wait on a busy pipe, for the write and for the read, so the
  // whole call can outlast it.
  const DWORD limit_ms = static_cast<DWORD>(answer_limit.count());
  const std::wstring name = socket.wstring();
  Handle pipe;
  for (int attempt = 0; attempt < 2 && !pipe; ++attempt) {
    pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr));
    if (pipe.get() != INVALID_HANDLE_VALUE) break;
    // INVALID_HANDLE_VALUE is not null, so leaving it in `pipe` would end the loop as if
    // connected. release() empties the pointer without running the closer, which keeps the last
    // error intact for the next line.
    pipe.release();
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return failure(kNotRunning);
    if (error == ERROR_ACCESS_DENIED) return failure(kOtherUser);
    // Another toggle is being answered: wait for the door once.
    if (error != ERROR_PIPE_BUSY || !::WaitNamedPipeW(name.c_str(), limit_ms))
      return windows::windows_error("cannot reach the running program", error);
  }
  if (!pipe) return failure("cannot reach the running program");
  // The name alone does not tell who serves the pipe, so the server process must run as this user
  // before the request is written.
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || !windows::runs_as_this_user(server))
    return failure(kOtherUser);
  // A client handle starts in byte mode; in message mode one read ends where the program's message
  // ends.
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  std::string request(kToggleRequest);
  VOXTARI_TRY(written, transfer(pipe.get(), true, request.data(),
                                static_cast<DWORD>(request.size()), limit_ms));
  // The buffer starts as 1024 zero bytes and is cut to the count read: a two-byte reply leaves
  // exactly "ok", which the comparison needs.
  std::string answer(1024, '\0');
  VOXTARI_TRY(read, transfer(pipe.get(), false, answer.data(), static_cast<DWORD>(answer.size()),
                             limit_ms));
  answer.resize(*read);
  if (answer == "ok") return {};
  if (answer.empty()) return failure("the program ended before it answered");
  return failure(answer);
}

}  // namespace voxtari::platform
