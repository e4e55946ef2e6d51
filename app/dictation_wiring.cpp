/*
 * Connects the dictation controller to the worker pool, the owner's thread, the pages and the
 * tray. Starts and stops run on the pool and call their done callback there; post_to_owner and the
 * timers of after go through OwnerPost instead. The closures hold their own copies or shared
 * pointers, so work still pending does not depend on the caller's variables.
 */
#include "app/dictation_wiring.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <exception>

#include "audio/recording_commands.h"

namespace voxtari::app {

nlohmann::json dictation_state_json(const dictation::DictationState& state) {
  // Stays JSON null when the state has no line, so the page finds the key either way.
  nlohmann::json line = nullptr;
  if (state.line) line = {{"text", state.line->text}, {"result", state.line->result}};
  return {
      {"status", state.status},
      {"state", dictation::status_class(state.phase)},
      {"detail", state.detail},
      {"line", std::move(line)},
      {"textArrived", state.text_arrived},
      {"live", state.live},
  };
}

shell::TrayState tray_state_of(const dictation::DictationController& controller) {
  switch (controller.state().phase) {
    case dictation::Phase::recording:
      return shell::TrayState::recording;
    case dictation::Phase::starting:
    case dictation::Phase::stopping:
      return shell::TrayState::processing;
    case dictation::Phase::idle:
    case dictation::Phase::result:
    case dictation::Phase::error:
      break;
  }
  // An earlier dictation may still be in the works after the phase has moved on: with the phase at
  // result and a stop pending, the tray shows processing, and idle only once none is pending.
  return controller.stops_pending() ? shell::TrayState::processing : shell::TrayState::idle;
}

dictation::DictationServices make_dictation_services(
    AppState state, std::shared_ptr<audio::SilenceDetector> detector, asio::any_io_executor workers,
    StopRecordingBody stop_recording, std::shared_ptr<const OwnerPost> owner,
    std::chrono::milliseconds start_delay,
    std::function<void(const dictation::RecordingSettings&)> recording_begun) {
  return {
      .start =
          [state, detector, workers, start_delay, recording_begun](
              const dictation::RecordingSettings& settings,
              std::function<void(Result<void>)> done) {
            // The handler holds the timer's shared pointer because destroying a timer cancels its
            // wait. Even a zero delay goes through the pool, so start returns before the recording
            // is attempted.
            auto timer = std::make_shared<asio::steady_timer>(workers, start_delay);
            timer->async_wait([timer, state, detector, settings, recording_begun,
                               done = std::move(done)](std::error_code) {
              auto started = audio::start_recording(state, *detector, settings.auto_stop_seconds,
                                                    settings.silence_threshold);
              // done is called once on either path. recording_begun comes after it and is skipped
              // on failure, so it hears only of recordings that did begin.
              if (!started) return done(failure(std::move(started.error())));
              done({});
              if (recording_begun) recording_begun(settings);
            });
          },
      .stop =
          [workers, stop_recording](std::optional<std::string> user,
                                    std::function<void(Result<std::string>)> done) {
            // The completion handler receives either an exception or the body's result. Turning an
            // exception into a failure means done is still called and the controller gets an
            // answer to its stop.
            asio::co_spawn(
                workers, stop_recording(std::move(user)),
                [done = std::move(done)](std::exception_ptr error, Result<std::string> result) {
                  // Nothing in the pipeline throws by design.
                  if (error) return done(failure("internal error in stop_recording"));
                  done(std::move(result));
                });
          },
      .check_auto_stopped = [state] { return audio::check_auto_stopped(state); },
      .post_to_owner = [owner](std::function<void()> work) { (*owner)(std::move(work)); },
      .now = [] { return std::chrono::steady_clock::now(); },
      .after =
          [workers, owner](std::chrono::milliseconds wait, std::function<void()> work) {
            // As in start, the handler keeps its own timer alive. It is mutable so that work can
            // be moved on to the owner; the work itself does not run on the pool.
            auto timer = std::make_shared<asio::steady_timer>(workers, wait);
            timer->async_wait([timer, owner, work = std::move(work)](std::error_code) mutable {
              (*owner)(std::move(work));
            });
          },
  };
}

void show_dictation_on_pages(dictation::DictationController& controller,
                             const shell::EmitEvent& emit) {
  // The view keeps a reference to emit, not a copy, so it must not outlive the caller's object.
  controller.add_view([&emit](const dictation::DictationState& state) {
    emit(kDictationStateEvent, dictation_state_json(state), "main");
  });
}

}  // namespace voxtari::app
