#include "shell/state_follower.h"

#include <utility>

namespace voxtari::shell {

StateFollower::StateFollower(Desktop& desktop, std::function<void(const EmitEvent&)> tick,
                             const EmitEvent& emit, std::chrono::milliseconds interval,
                             std::function<TrayState()> state)
    : desktop_(desktop),
      tick_(std::move(tick)),
      emit_(emit),
      interval_(interval),
      state_(std::move(state)) {}

StateFollower::~StateFollower() {
  *handle_ = nullptr;
}

void StateFollower::wake() {
  if (!step() || timer_running_) return;
  timer_running_ = true;
  timer_ = desktop_.repeat_every(interval_, [this] {
    if (tick_) tick_(emit_);
    if (step()) return true;
    timer_running_ = false;
    return false;
  });
}

bool StateFollower::step() {
  if (!state_) return static_cast<bool>(tick_);
  const TrayState now = state_();
  if (tray_) tray_->show(now);
  return now != TrayState::idle || outstanding_ > 0;
}

void WakingCommands::invoke(std::string_view command, const nlohmann::json& args,
                            CommandReply reply) const {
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
