#pragma once
// The one main-loop timer of the desktop: it runs the tick hook (the level
// meter) and tells the tray of state changes while something is going on,
// and stops once the back end is idle, so that an idle program polls for
// nothing. It is woken by every command a page sends, by every reply and by
// every dictation trigger that comes from the desktop itself.

#include <chrono>
#include <functional>
#include <memory>

#include "shell/command_handler.h"
#include "shell/desktop.h"
#include "shell/shell_host.h"
#include "shell/tray_state.h"
#include "shell/window_events.h"

namespace voxtari::shell {

class StateFollower {
 public:
  // `tick` and `state` may be empty; without a state the timer runs while
  // there is a tick and never stops. `emit` must be filled before the first
  // wake() and outlive this.
  //
  // Thread safety: main thread only, like every member.
  StateFollower(Desktop& desktop, std::function<void(const EmitEvent&)> tick, const EmitEvent& emit,
                std::chrono::milliseconds interval, std::function<TrayState()> state);
  ~StateFollower();
  StateFollower(const StateFollower&) = delete;
  StateFollower& operator=(const StateFollower&) = delete;

  // The tray that is told of the state (null: none); it must outlive this.
  void set_tray(Tray* tray) { tray_ = tray; }

  // Shows the current state on the tray and runs the timer until the back
  // end is idle with no command outstanding.
  void wake();

  // Counts a command as outstanding until its reply.
  void command_sent() { ++outstanding_; }
  void command_answered() { --outstanding_; }

  // Points at this follower until it is destroyed, then at null: a reply
  // posted to the main loop may run after the desktop has ended.
  std::shared_ptr<StateFollower* const> handle() const { return handle_; }

 private:
  // Shows the state; whether the timer must go on.
  bool step();

  Desktop& desktop_;
  std::function<void(const EmitEvent&)> tick_;
  const EmitEvent& emit_;
  std::chrono::milliseconds interval_;
  std::function<TrayState()> state_;
  Tray* tray_ = nullptr;
  // Kept after it stopped itself, and replaced at the next wake: it cannot
  // be destroyed from within its own tick.
  std::unique_ptr<Activity> timer_;
  bool timer_running_ = false;
  int outstanding_ = 0;
  std::shared_ptr<StateFollower*> handle_ = std::make_shared<StateFollower*>(this);
};

// Passes every command on to `inner`, waking `follower` when it is sent and
// again, on the main thread, when it is answered.
class WakingCommands : public CommandHandler {
 public:
  // Thread safety: main thread only; `follower` outlives every reply
  // posted to the main loop while it runs.
  WakingCommands(const CommandHandler& inner, StateFollower& follower, PostToMain post_to_main)
      : inner_(inner), follower_(follower), post_to_main_(std::move(post_to_main)) {}

  // Thread safety: main thread (the page-message thread), as for every handler.
  void invoke(std::string_view command, const nlohmann::json& args,
              CommandReply reply) const override;

 private:
  const CommandHandler& inner_;
  StateFollower& follower_;
  PostToMain post_to_main_;
};

}  // namespace voxtari::shell
