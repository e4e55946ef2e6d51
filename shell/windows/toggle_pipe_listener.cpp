#include "shell/windows/toggle_pipe_listener.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/instance_socket.h"
#include "platform/windows/user_pipe.h"
#include "platform/windows/windows_error.h"

namespace voxtari::shell {
namespace {

// A request must arrive soon after its client connects; the main thread
// answers at once unless its loop is stuck.
constexpr DWORD kRequestLimitMs = 2000;
constexpr std::chrono::seconds kPressLimit{10};
constexpr DWORD kBufferBytes = 1024;

// The main thread's answer to one request, or nothing if the closure was
// dropped (the loop has ended).
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> text;

  void set(std::string answer) {
    std::lock_guard lock(mutex);
    text = std::move(answer);
    changed.notify_all();
  }
};

class TogglePipeListener final : public Activity {
 public:
  TogglePipeListener(HANDLE pipe, HANDLE stop, std::function<Result<void>()> press,
                     PostToMain post_to_main, Console& console)
      : pipe_(pipe),
        stop_(stop),
        press_(std::make_shared<std::function<Result<void>()>>(std::move(press))),
        post_to_main_(std::move(post_to_main)),
        console_(console),
        thread_([this] { serve(); }) {}

  ~TogglePipeListener() override {
    ::SetEvent(stop_);
    thread_.join();
    ::CloseHandle(pipe_);
    ::CloseHandle(stop_);
  }
  TogglePipeListener(const TogglePipeListener&) = delete;
  TogglePipeListener& operator=(const TogglePipeListener&) = delete;

 private:
  // Waits for an overlapped step or the stop; false on the stop or a
  // failure (the step is then cancelled).
  bool finish(OVERLAPPED& overlapped, BOOL started, DWORD limit_ms, DWORD& done) {
    if (started) return ::GetOverlappedResult(pipe_, &overlapped, &done, FALSE) != FALSE;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    const HANDLE waits[2] = {overlapped.hEvent, stop_};
    if (::WaitForMultipleObjects(2, waits, FALSE, limit_ms) == WAIT_OBJECT_0)
      return ::GetOverlappedResult(pipe_, &overlapped, &done, FALSE) != FALSE;
    ::CancelIoEx(pipe_, &overlapped);
    ::GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
    return false;
  }

  bool stopped() const { return ::WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

  void serve() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return;
    while (!stopped()) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      ::ResetEvent(event);
      DWORD done = 0;
      if (!finish(overlapped, ::ConnectNamedPipe(pipe_, &overlapped), INFINITE, done)) {
        if (stopped()) break;
        ::DisconnectNamedPipe(pipe_);
        continue;
      }
      serve_one(event);
      ::FlushFileBuffers(pipe_);
      ::DisconnectNamedPipe(pipe_);
    }
    ::CloseHandle(event);
  }

  void serve_one(HANDLE event) {
    std::string request(kBufferBytes, '\0');
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    DWORD read = 0;
    if (!finish(overlapped,
                ::ReadFile(pipe_, request.data(), static_cast<DWORD>(request.size()), &read,
                           &overlapped),
                kRequestLimitMs, read))
      return;
    request.resize(read);
    std::string answer = request == platform::kToggleRequest ? press_on_main() : "unknown request";
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    DWORD written = 0;
    finish(
        overlapped,
        ::WriteFile(pipe_, answer.data(), static_cast<DWORD>(answer.size()), &written, &overlapped),
        kRequestLimitMs, written);
  }

  std::string press_on_main() {
    auto pending = std::make_shared<PendingAnswer>();
    post_to_main_([pending, press = press_] {
      auto pressed = (*press)();
      pending->set(pressed ? "ok" : pressed.error());
    });
    std::unique_lock lock(pending->mutex);
    if (!pending->changed.wait_for(lock, kPressLimit, [&] { return pending->text.has_value(); })) {
      console_.err("The toggle command was not answered in time");
      return "the program did not answer in time";
    }
    return *pending->text;
  }

  HANDLE pipe_;
  HANDLE stop_;
  std::shared_ptr<std::function<Result<void>()>> press_;
  PostToMain post_to_main_;
  Console& console_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Activity>> listen_on_toggle_pipe(const std::filesystem::path& name,
                                                        std::function<Result<void>()> press,
                                                        PostToMain post_to_main, Console& console) {
  VOXTARI_TRY(security, platform::windows::UserOnlySecurity::create());
  // The first instance only: a pipe of that name that someone else made
  // first is refused rather than shared.
  HANDLE pipe = ::CreateNamedPipeW(
      name.wstring().c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      kBufferBytes, kBufferBytes, 0, security->attributes());
  if (pipe == INVALID_HANDLE_VALUE)
    return platform::windows::windows_error("cannot open the toggle channel", ::GetLastError());
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(pipe);
    return platform::windows::windows_error("cannot open the toggle channel", error);
  }
  return std::unique_ptr<Activity>(std::make_unique<TogglePipeListener>(
      pipe, stop, std::move(press), std::move(post_to_main), console));
}

}  // namespace voxtari::shell
