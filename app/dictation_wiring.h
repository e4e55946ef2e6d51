#pragma once
// The dictation's controller with the program's services: starts and stops
// on the worker pool, answers and timers brought back to the desktop's main
// thread (the controller's owner), and the pages and the tray as its views.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"
#include "audio/app_state.h"
#include "audio/silence_detector.h"
#include "dictation/dictation_controller.h"
#include "shell/shell_host.h"
#include "shell/tray_state.h"
#include "shell/window_events.h"

namespace voxtari::app {

// The event every page is sent at each change of the dictation's state.
inline constexpr const char* kDictationStateEvent = "dictation-state";

// The state as the pages read it.
//
// Thread safety: pure.
nlohmann::json dictation_state_json(const dictation::DictationState& state);

// What the tray shows for the controller's state: 処理中 from the press on
// (準備中 included) and while any stop is still transcribed.
//
// Thread safety: the controller's owner.
shell::TrayState tray_state_of(const dictation::DictationController& controller);

// Hands work to the main thread once the desktop runs; work handed over
// before that is dropped (nothing can start a dictation before then).
class OwnerPost {
 public:
  // Thread safety: the main thread, from the desktop's setup hook.
  void attach(shell::PostToMain post) {
    std::lock_guard lock(mutex_);
    post_ = std::move(post);
  }
  // Thread safety: any thread.
  void operator()(std::function<void()> work) const {
    std::lock_guard lock(mutex_);
    if (post_) post_(std::move(work));
  }

 private:
  mutable std::mutex mutex_;
  shell::PostToMain post_;
};

// The controller's services: start_recording and the stop body as tasks on
// `workers`, the timers on `workers` too, every answer posted to `owner`.
// `start_delay` holds each start back, for the desktop tests that must see
// 準備中 long enough to read it; it is zero otherwise. `recording_begun`, when
// given, runs on `workers` after each start that began a recording, once
// its answer is on its way.
//
// Thread safety: any thread; the services themselves as DictationServices says.
dictation::DictationServices make_dictation_services(
    AppState state, std::shared_ptr<audio::SilenceDetector> detector, asio::any_io_executor workers,
    StopRecordingBody stop_recording, std::shared_ptr<const OwnerPost> owner,
    std::chrono::milliseconds start_delay = {},
    std::function<void(const dictation::RecordingSettings&)> recording_begun = {});

// Makes every page a view of `controller`: each change is emitted to every
// window as kDictationStateEvent. `emit` must stay valid while the event loop
// runs; it only queues the message for a page, so a page being loaded again
// or a hidden pill never holds the controller.
//
// Thread safety: the controller's owner.
void show_dictation_on_pages(dictation::DictationController& controller,
                             const shell::EmitEvent& emit);

}  // namespace voxtari::app
