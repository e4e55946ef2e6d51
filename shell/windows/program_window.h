#pragma once
// The program's own window on Windows: never shown, it carries the work
// other threads hand to the main thread, the timers, the notification
// icon's messages and the session's end. A top-level window rather than a
// message-only one, since only top-level windows hear the broadcasts
// (WM_QUERYENDSESSION, the shell's "TaskbarCreated" after Explorer restarts).

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/result.h"
#include "shell/shell_host.h"

namespace voxtari::shell {

class ProgramWindow {
 public:
  // What a message handler answers; unset: the system's default handling.
  using MessageHandler = std::function<std::optional<LRESULT>(WPARAM, LPARAM)>;

  // Thread safety: the main thread, which must then run the message loop.
  static Result<std::unique_ptr<ProgramWindow>> create();
  ~ProgramWindow();
  ProgramWindow(const ProgramWindow&) = delete;
  ProgramWindow& operator=(const ProgramWindow&) = delete;

  // Thread safety: any thread.
  HWND handle() const { return window_; }

  // Runs each closure on the main thread in the order posted; once the
  // window is gone, closures are destroyed without running.
  //
  // Thread safety: the poster may be called from any thread.
  PostToMain poster() const;

  // Calls `tick` on the main thread every `interval` until it answers false
  // or stop_timer is called. Gives the timer's id.
  //
  // Thread safety: main thread only, like the members below.
  UINT_PTR start_timer(std::chrono::milliseconds interval, std::function<bool()> tick);
  void stop_timer(UINT_PTR id);

  // Handles `message` (one handler per message; an empty one removes it).
  void on_message(UINT message, MessageHandler handler);

 private:
  struct Queue;
  ProgramWindow(HWND window, std::shared_ptr<Queue> queue);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l);

  HWND window_;
  std::shared_ptr<Queue> queue_;
  std::map<UINT_PTR, std::function<bool()>> timers_;
  UINT_PTR next_timer_ = 1;
  std::map<UINT, MessageHandler> handlers_;
};

}  // namespace voxtari::shell
