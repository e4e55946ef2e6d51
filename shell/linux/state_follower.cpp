/*
 * Starts, keeps and ends a GLib timeout on the answer of step(), which both wake() and the timer
 * callback ask. Commands pass through invoke(), which raises the outstanding count; a task posted
 * to the main loop lowers it after the reply.
 */
#include "shell/linux/state_follower.h"

#include <glib.h>

#include <utility>

#include "shell/linux/tray_icon.h"

namespace voxtari::shell {

StateFollower::StateFollower(std::function<void(const EmitEvent&)> tick, const EmitEvent& emit,
                             std::chrono::milliseconds interval, std::function<TrayState()> state)
    : tick_(std::move(tick)), emit_(emit), interval_(interval), state_(std::move(state)) {}

StateFollower::~StateFollower() {
  *handle_ = nullptr;
  if (source_) g_source_remove(source_);
}

void StateFollower::wake() {
  // step() comes first so the tray is refreshed even when a timer already runs; a nonzero source_
  // prevents a second one.
  if (!step() || source_) return;
  source_ = g_timeout_add(
      static_cast<guint>(interval_.count()),
      [](gpointer data) -> gboolean {
        auto* follower = static_cast<StateFollower*>(data);
        if (follower->tick_) follower->tick_(follower->emit_);
        if (follower->step()) return G_SOURCE_CONTINUE;
        // GLib destroys the source on return; a stale id would stop wake() from ever starting
        // another.
        follower->source_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

bool StateFollower::step() {
  if (!state_) return static_cast<bool>(tick_);
  const TrayState now = state_();
  if (tray_) tray_->show(now);
  return now != TrayState::idle || outstanding_ > 0;
}

void WakingCommands::invoke(std::string_view command, const nlohmann::json& args,
                            CommandReply reply) const {
  // Counted before waking: with an idle state, 0 becomes 1, so step() returns true and the timer
  // starts.
  follower_.command_sent();
  follower_.wake();
  inner_.invoke(command, args,
                [reply = std::move(reply), follower = follower_.handle(),
                 post = post_to_main_](Result<nlohmann::json> result) {
                  // Runs on whichever thread the command ends.
                  reply(std::move(result));
                  post([follower] {
                    if (!*follower) return;
                    (*follower)->command_answered();
                    (*follower)->wake();
                  });
                });
}

}  // namespace voxtari::shell
