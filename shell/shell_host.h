#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::shell {

enum class WindowOperation { hide, show, unminimize, set_focus, start_dragging };

// Hands work to the main thread (the window shell's event loop). A closure
// that never runs (the loop has ended) is still destroyed.
//
// Thread safety: any thread.
using PostToMain = std::function<void(std::function<void()>)>;

// What the page bridge needs from the platform's window shell.
//
// Thread safety: every member is called on the main thread only.
class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // Hands one message (JSON text) to the page of window `label`; a message
  // for a window that is gone is dropped.
  virtual void deliver(std::string_view label, const std::string& message) = 0;

  virtual bool has_window(std::string_view label) const = 0;
  virtual void for_each_window(const std::function<void(std::string_view label)>& visit) const = 0;
  virtual Result<void> window_operation(std::string_view label, WindowOperation operation) = 0;
};

}  // namespace voxtari::shell
