/*
 * Turns presses, releases and service answers into one published state. start() and stop() publish
 * their phase at once, then call a service whose answer is posted to the owner and matched by id
 * in started() or stopped(). Stops queue in stops_ while a new recording may already run, so
 * report() lets an answer change the status only when nothing newer is under way. Apart from level
 * readings, state_ changes only in publish().
 */
#include "dictation/dictation_controller.h"

#include <algorithm>
#include <utility>

namespace voxtari::dictation {

const char* status_class(Phase phase) {
  switch (phase) {
    case Phase::idle:
      return "";
    case Phase::starting:
    case Phase::stopping:
      return "processing";
    case Phase::recording:
      return "recording";
    case Phase::result:
      return "success";
    case Phase::error:
      return "error";
  }
  return "";
}

std::shared_ptr<DictationController> DictationController::create(DictationServices services) {
  return std::shared_ptr<DictationController>(new DictationController(std::move(services)));
}

void DictationController::add_level_view(DictationView view) {
  level_views_.push_back(std::move(view));
}

void DictationController::show_level(float level) {
  if (state_.phase != Phase::recording) return;
  // Written past publish(), so change_ stays put and only level_views_ are told; state_.line still
  // holds the last published line, which a level view must not take as new.
  state_.level = level;
  for (const auto& view : level_views_) view(state_);
}

void DictationController::add_view(DictationView view) {
  views_.push_back(std::move(view));
}

void DictationController::press() {
  held_.reset();
  if (recording_) return stop();
  if (starting_) {
    stop_when_started_ = true;
    return;
  }
  start(settings_.push_to_talk);
}

void DictationController::release() {
  if (!held_) return;
  const HeldPress press = *held_;
  held_.reset();
  // A tap leaves the recording on with the hold already cleared, so the next press ends it: keys
  // up after 299 ms keep it running, after 300 ms they stop it.
  if (services_.now() - press.at < kTapTime) return;
  // The keys may come up before the start has been answered.
  if (starting_ == press.start_id) {
    stop_when_started_ = true;
  } else if (recording_ == press.start_id) {
    stop();
  }
}

void DictationController::auto_stop_fired() {
  // While a start is unanswered recording_ is empty and this does nothing; started() asks the
  // detector itself.
  if (recording_ && services_.check_auto_stopped()) stop();
}

void DictationController::phrases_heard(std::string text) {
  if (state_.phase != Phase::recording && state_.phase != Phase::stopping) return;
  live_ = std::move(text);
  publish(state_.phase, state_.status, std::nullopt, state_.detail);
}

void DictationController::start(bool held) {
  live_.clear();
  const uint64_t id = next_id_++;
  starting_ = id;
  stop_when_started_ = false;
  if (held) held_ = HeldPress{services_.now(), id};
  publish(Phase::starting, kStartingText, std::nullopt);
  // The lambda has its own copy of the poster, so the answering thread touches no member; the weak
  // pointer is locked only in the posted function, and an answer that outlives the controller is
  // dropped.
  services_.start(settings_, [weak = weak_from_this(), post = services_.post_to_owner,
                              id](Result<void> answer) {
    post([weak, id, answer = std::move(answer)]() mutable {
      if (auto self = weak.lock()) self->started(id, std::move(answer));
    });
  });
}

void DictationController::started(uint64_t start_id, Result<void> answer) {
  if (starting_ != start_id) return;
  starting_.reset();
  if (!answer) {
    held_.reset();
    stop_when_started_ = false;
    publish(Phase::error, kErrorText, HistoryLine{kErrorLinePrefix + answer.error()},
            answer.error());
    return_to_idle_after(kErrorShown);
    return;
  }
  recording_ = start_id;
  publish(Phase::recording, kRecordingText, HistoryLine{kStartedLine});
  // The detector may have fired before this answer came back.
  if (stop_when_started_ || services_.check_auto_stopped()) stop();
}

void DictationController::stop() {
  // Cleared before the answer comes, so a press during transcription starts a new recording.
  recording_.reset();
  held_.reset();
  stop_when_started_ = false;
  const uint64_t id = next_id_++;
  stops_.push_back(PendingStop{id, std::nullopt});
  publish(Phase::stopping, kStoppingText, std::nullopt);
  services_.stop(user_id_, [weak = weak_from_this(), post = services_.post_to_owner,
                            id](Result<std::string> answer) {
    post([weak, id, answer = std::move(answer)]() mutable {
      if (auto self = weak.lock()) self->stopped(id, std::move(answer));
    });
  });
}

void DictationController::stopped(uint64_t stop_id, Result<std::string> answer) {
  auto pending = std::find_if(stops_.begin(), stops_.end(),
                              [stop_id](const PendingStop& stop) { return stop.id == stop_id; });
  if (pending == stops_.end() || pending->answer) return;
  pending->answer = std::move(answer);
  // With stops 2 and 4 pending and 4 answered first, the front has no answer and nothing is
  // reported. Once 2 answers, both go out in order: 2 adds only its line, 4 also sets the status
  // if nothing newer runs.
  while (!stops_.empty() && stops_.front().answer) {
    Result<std::string> ready = std::move(*stops_.front().answer);
    // Popped first, because report() takes an empty stops_ to mean the newest stop is over.
    stops_.pop_front();
    report(std::move(ready));
  }
}

void DictationController::report(Result<std::string> answer) {
  // The status tells of the newest stop only; older ones add their line.
  const bool last = stops_.empty() && nothing_newer();
  if (answer) {
    HistoryLine line{kResultLinePrefix + *answer, true};
    if (!last) return publish(state_.phase, state_.status, std::move(line), state_.detail, true);
    publish(Phase::result, kResultText, std::move(line), {}, true);
    return return_to_idle_after(kResultShown);
  }
  HistoryLine line{kErrorLinePrefix + answer.error()};
  if (!last) return publish(state_.phase, state_.status, std::move(line), state_.detail);
  publish(Phase::error, kErrorText, std::move(line), answer.error());
  return_to_idle_after(kErrorShown);
}

void DictationController::publish(Phase phase, std::string status, std::optional<HistoryLine> line,
                                  std::string detail, bool text_arrived) {
  // A line added under an unchanged status keeps a planned return to idle.
  if (phase != state_.phase || status != state_.status) ++change_;
  DictationState next;
  next.phase = phase;
  next.status = std::move(status);
  next.detail = std::move(detail);
  next.line = std::move(line);
  next.text_arrived = text_arrived;
  if (phase == Phase::recording || phase == Phase::stopping) next.live = live_;
  state_ = std::move(next);
  for (const auto& view : views_) view(state_);
}

void DictationController::return_to_idle_after(std::chrono::milliseconds wait) {
  // publish() does not count an error shown over an error. If a start fails while an older stop is
  // pending and that stop fails 1500 ms later, this step voids the first timer, so idle comes at
  // 3500 ms, not 2000.
  const uint64_t planned = ++change_;
  services_.after(wait, [weak = weak_from_this(), planned] {
    auto self = weak.lock();
    if (!self || self->change_ != planned) return;
    self->publish(Phase::idle, kIdleText, std::nullopt);
  });
}

}  // namespace voxtari::dictation
