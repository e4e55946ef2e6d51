#include "shell/windows/program_window.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/windows/windows_error.h"

namespace voxtari::shell {
namespace {

constexpr const wchar_t* kWindowClass = L"VoxtariProgramWindow";
// Posted after each closure added to the queue: runs what is queued.
constexpr UINT kRunPosted = WM_APP + 1;

}  // namespace

struct ProgramWindow::Queue {
  std::mutex mutex;
  HWND window = nullptr;  // null once the window is gone
  std::deque<std::function<void()>> waiting;

  void post(std::function<void()> work) {
    std::unique_lock lock(mutex);
    if (!window) {
      lock.unlock();
      return;  // `work` is destroyed here, outside the lock
    }
    waiting.push_back(std::move(work));
    ::PostMessageW(window, kRunPosted, 0, 0);
  }

  // Main thread: what is queued now, in order; what it posts runs later.
  void run_waiting() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(waiting);
    }
    for (auto& work : now) work();
  }

  void close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex);
    window = nullptr;
    dropped.swap(waiting);
  }
};

Result<std::unique_ptr<ProgramWindow>> ProgramWindow::create() {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &ProgramWindow::procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return platform::windows::windows_error("cannot register the program's window class",
                                            ::GetLastError());
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Voxtari", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, module, nullptr);
  if (!window)
    return platform::windows::windows_error("cannot create the program's window", ::GetLastError());
  auto queue = std::make_shared<Queue>();
  queue->window = window;
  std::unique_ptr<ProgramWindow> made(new ProgramWindow(window, std::move(queue)));
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made.get()));
  return made;
}

ProgramWindow::ProgramWindow(HWND window, std::shared_ptr<Queue> queue)
    : window_(window), queue_(std::move(queue)) {}

ProgramWindow::~ProgramWindow() {
  queue_->close();
  for (const auto& [id, tick] : timers_) ::KillTimer(window_, id);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

PostToMain ProgramWindow::poster() const {
  return [queue = queue_](std::function<void()> work) { queue->post(std::move(work)); };
}

UINT_PTR ProgramWindow::start_timer(std::chrono::milliseconds interval,
                                    std::function<bool()> tick) {
  const UINT_PTR id = next_timer_++;
  timers_.emplace(id, std::move(tick));
  ::SetTimer(window_, id, static_cast<UINT>(interval.count()), nullptr);
  return id;
}

void ProgramWindow::stop_timer(UINT_PTR id) {
  if (timers_.erase(id) > 0) ::KillTimer(window_, id);
}

void ProgramWindow::on_message(UINT message, MessageHandler handler) {
  if (handler)
    handlers_[message] = std::move(handler);
  else
    handlers_.erase(message);
}

LRESULT CALLBACK ProgramWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<ProgramWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, w, l);
  return self->handle_message(message, w, l);
}

LRESULT ProgramWindow::handle_message(UINT message, WPARAM w, LPARAM l) {
  if (message == kRunPosted) {
    queue_->run_waiting();
    return 0;
  }
  if (message == WM_TIMER) {
    auto found = timers_.find(static_cast<UINT_PTR>(w));
    if (found == timers_.end()) return 0;
    // The tick may stop this timer or start others.
    auto tick = found->second;
    if (!tick()) stop_timer(static_cast<UINT_PTR>(w));
    return 0;
  }
  if (auto found = handlers_.find(message); found != handlers_.end()) {
    // A copy: the handler may replace itself.
    auto handler = found->second;
    if (auto answer = handler(w, l)) return *answer;
  }
  return ::DefWindowProcW(window_, message, w, l);
}

}  // namespace voxtari::shell
