#pragma once
// The running program's side of `voxtari --toggle`: the instance socket,
// served on the GLib main loop, so that a press needs no thread of its own
// and no hand-over to reach the page.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/console.h"
#include "core/result.h"

namespace voxtari::shell {

struct ToggleListenerState;

class ToggleListener {
 public:
  // Presses the shortcut; its outcome is the client's answer.
  using Press = std::function<Result<void>()>;

  // Listens at `socket` (platform::listen_at says what it replaces and what
  // it refuses) on the thread-default GLib main context. A "toggle" request
  // from a process of this user calls `press` on that context's thread;
  // connections of other users are closed unanswered and reported on
  // `console`, as is a client that has not sent its request within a few
  // seconds. A few clients are served at once; connections beyond them are
  // closed as soon as they come, and accepting rests a moment, so that a
  // flood costs little. Reports of one kind come as one line for the first
  // and one with the number of the rest every few seconds.
  //
  // Thread safety: the thread running that context only, like every other
  // member; `press` runs there too.
  static Result<std::unique_ptr<ToggleListener>> start(const std::filesystem::path& socket,
                                                       Press press, Console& console);

  // Stops listening, answers no further request, and removes the socket
  // file if it is still the one this listener made.
  ~ToggleListener();
  ToggleListener(const ToggleListener&) = delete;
  ToggleListener& operator=(const ToggleListener&) = delete;

 private:
  explicit ToggleListener(std::shared_ptr<ToggleListenerState> state);
  std::shared_ptr<ToggleListenerState> state_;
};

}  // namespace voxtari::shell
