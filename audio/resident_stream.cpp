#include "audio/resident_stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "audio/capture_callback.h"
#include "core/thread_name.h"
#include "platform/audio_input.h"

namespace voxtari::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFirstRetry = 100ms;
constexpr std::chrono::milliseconds kLongestRetry = 5s;
// Nothing announces the end of a recording, so a deferred step looks for it
// at this pace; only while one is deferred.
constexpr std::chrono::milliseconds kRecordingPoll = 50ms;
// A stream that dies sooner than this after it started is not reopened at
// once, so that a device failing as soon as it runs cannot make the thread
// spin.
constexpr std::chrono::seconds kSteadyRun = 1s;
// While the chosen device is missing, this often the thread asks whether it
// is back; each look is one short connection to the audio service.
constexpr std::chrono::seconds kReturnPoll = 1s;

// What the current stream's callbacks and the owner tell the audio thread.
// The callbacks hold it too, so it outlives the last of them.
//
// Thread safety: every member may be called from any thread; only wait
// blocks, and it holds no lock while it does.
class StreamEvents {
 public:
  struct Seen {
    bool stop = false;
    std::optional<std::string> lost;
    bool moved = false;
  };
  enum class Wake { kStop, kStopOrLoss, kAny };

  void lost(std::string text) {
    update([&] {
      if (!lost_) lost_ = std::move(text);
    });
  }
  void moved() {
    update([&] { moved_ = true; });
  }
  void stop() {
    update([&] { stop_ = true; });
  }

  // Forgets what the previous stream reported, before the next is built.
  void forget_stream() {
    std::lock_guard lock(mutex_);
    lost_.reset();
    moved_ = false;
  }

  Seen peek() const {
    std::lock_guard lock(mutex_);
    return {stop_, lost_, moved_};
  }

  // Waits until what `wake` names has been reported or `limit` has passed
  // (no limit: until it has been reported), then gives everything reported.
  Seen wait(Wake wake, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    std::unique_lock lock(mutex_);
    auto woken = [&] {
      return stop_ || (wake != Wake::kStop && lost_) || (wake == Wake::kAny && moved_);
    };
    if (limit)
      changed_.wait_for(lock, *limit, woken);
    else
      changed_.wait(lock, woken);
    return {stop_, lost_, moved_};
  }

 private:
  template <class Change>
  void update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::optional<std::string> lost_;
  bool moved_ = false;
};

using Seen = StreamEvents::Seen;
using Wake = StreamEvents::Wake;

}  // namespace

// The audio thread's loop: open, announce, keep until lost or moved, again.
class StreamKeeper {
 public:
  StreamKeeper(AppState state, std::shared_ptr<SilenceDetector> detector, Console& console,
               std::shared_ptr<InputChoice> choice, std::shared_ptr<InputPreview> preview)
      : state_(std::move(state)),
        detector_(std::move(detector)),
        console_(console),
        choice_(choice ? std::move(choice) : std::make_shared<InputChoice>()),
        preview_(std::move(preview)) {
    // A new choice moves the stream as a new default does.
    choice_->watch([events = events_] { events->moved(); });
  }

  // Thread safety: the audio thread only; returns once stop() has been called.
  void run() {
    name_this_thread("audio");
    auto retry = kFirstRetry;
    for (;;) {
      events_->forget_stream();
      switch (open_and_keep()) {
        case Next::kStop:
          return;
        case Next::kReopen:
          retry = kFirstRetry;
          break;
        case Next::kRetryLater:
          if (events_->wait(Wake::kStop, retry).stop) return;
          retry = std::min(retry * 2, kLongestRetry);
          break;
      }
    }
  }

  // Thread safety: any thread.
  void stop() { events_->stop(); }

 private:
  enum class Next { kStop, kReopen, kRetryLater };

  // One stream's life; the stream is closed when this returns.
  Next open_and_keep() {
    const std::string wanted = choice_->wanted();
    std::unique_ptr<platform::InputDevice> device;
    if (!wanted.empty()) {
      auto named = platform::named_input_device(wanted);
      if (!named) return failed(named.error());
      device = std::move(*named);
    }
    const bool fallen_back = !wanted.empty() && !device;
    if (!device) {
      auto fallback = platform::default_input_device();
      if (!fallback) return failed(fallback.error());
      if (!*fallback) return failed(kNoInputDevice);
      device = std::move(*fallback);
    }
    auto config = device->default_input_config();
    if (!config) return failed(config.error());
    auto stream =
        device->build_input_stream(*config, callbacks(*config, wanted.empty() || fallen_back));
    if (!stream) return failed(stream.error());

    // A recording that the lost stream was feeding keeps only its samples,
    // at its rate: this stream plays once that recording has stopped.
    Seen seen = wait_for_no_recording();
    if (seen.stop) return Next::kStop;
    if (seen.lost) return failed(*seen.lost);
    if (seen.moved) return Next::kReopen;
    if (auto played = (*stream)->play(); !played) return failed(played.error());
    announce(*config);
    report_choice(wanted, fallen_back);
    const auto started = std::chrono::steady_clock::now();

    seen = fallen_back ? wait_for_return(wanted) : events_->wait(Wake::kAny);
    if (seen.moved && !seen.lost && !seen.stop) seen = wait_for_no_recording();
    if (seen.stop) return Next::kStop;
    state_.stream_ready->set(false);
    if (!seen.lost) return Next::kReopen;
    if (!loss_reported_) {
      console_.err("Stream error: " + *seen.lost);
      if (state_.input_health) state_.input_health->lost(*seen.lost);
    }
    loss_reported_ = true;
    return std::chrono::steady_clock::now() - started >= kSteadyRun ? Next::kReopen
                                                                    : Next::kRetryLater;
  }

  // On a chosen device the default's changes do not matter.
  platform::StreamCallbacks callbacks(const platform::InputConfig& config, bool follow_default) {
    platform::DefaultChangedCallback moved;
    if (follow_default) moved = [events = events_] { events->moved(); };
    return {
        [capture =
             CaptureCallback(state_, detector_, config.channels, config.sample_rate, console_),
         preview = preview_](std::span<const float> block) mutable {
          capture(block);
          if (preview) preview->note_block(block);
        },
        // Readiness goes at once, so that a start in the meantime is refused
        // instead of recording nothing.
        [ready = state_.stream_ready, events = events_](const std::string& text) {
          ready->set(false);
          events->lost(text);
        },
        std::move(moved),
    };
  }

  // Keeps the default's stream until anything is reported or the chosen
  // device is back, which counts as a move.
  Seen wait_for_return(const std::string& wanted) {
    for (;;) {
      Seen seen = events_->wait(Wake::kAny, kReturnPoll);
      if (seen.stop || seen.lost || seen.moved) return seen;
      auto named = platform::named_input_device(wanted);
      if (named && *named) {
        events_->moved();
        return events_->peek();
      }
    }
  }

  // One line when the chosen device is found missing, one when it is back;
  // none for a choice the user has since changed.
  void report_choice(const std::string& wanted, bool fallen_back) {
    choice_->set_fallen_back(fallen_back);
    if (fallen_back) {
      if (missing_reported_ != wanted) console_.err(fallback_line(wanted));
      missing_reported_ = wanted;
      return;
    }
    if (!missing_reported_.empty() && missing_reported_ == wanted) console_.err(back_line(wanted));
    missing_reported_.clear();
  }

  // Returns at once when no recording is in progress, else when it stops,
  // the stream is lost or the thread is asked to stop.
  Seen wait_for_no_recording() {
    for (;;) {
      Seen seen = events_->peek();
      if (seen.stop || seen.lost || !state_.recording()) return seen;
      events_->wait(Wake::kStopOrLoss, kRecordingPoll);
    }
  }

  void announce(const platform::InputConfig& config) {
    state_.sample_rate->set(config.sample_rate);
    console_.out("常駐オーディオストリーム起動: " + std::to_string(config.sample_rate) + "Hz, " +
                 std::to_string(config.channels) + "チャンネル");
    state_.stream_ready->set(true);
    if (state_.input_health) state_.input_health->running();
    console_.out("常駐オーディオストリーム準備完了");
    failure_reported_ = false;
    loss_reported_ = false;
  }

  // Only the first failure of an outage is written; the retries are quiet.
  Next failed(const std::string& text) {
    if (!failure_reported_) {
      console_.err("Failed to start audio stream: " + text);
      if (state_.input_health) state_.input_health->failed(text);
    }
    failure_reported_ = true;
    return Next::kRetryLater;
  }

  const AppState state_;
  const std::shared_ptr<SilenceDetector> detector_;
  Console& console_;
  const std::shared_ptr<StreamEvents> events_ = std::make_shared<StreamEvents>();
  const std::shared_ptr<InputChoice> choice_;
  const std::shared_ptr<InputPreview> preview_;
  // Audio-thread state.
  bool failure_reported_ = false;
  bool loss_reported_ = false;
  // The chosen device last found missing; empty when none is.
  std::string missing_reported_;
};

namespace {

Result<std::thread> start_thread(std::shared_ptr<StreamKeeper> keeper) {
  try {
    return std::thread([keeper = std::move(keeper)] { keeper->run(); });
  } catch (const std::system_error& e) {
    return failure(std::string("cannot create the resident audio thread: ") + e.what());
  }
}

}  // namespace

ResidentStream::ResidentStream(std::shared_ptr<StreamKeeper> keeper) : keeper_(std::move(keeper)) {}

std::string fallback_line(const std::string& id) {
  return "Input device " + id + " is not available; recording from the default device";
}

std::string back_line(const std::string& id) {
  return "Input device " + id + " is back; recording from it";
}

Result<std::unique_ptr<ResidentStream>> ResidentStream::launch(
    AppState state, std::shared_ptr<SilenceDetector> detector, Console& console,
    std::shared_ptr<InputChoice> choice, std::shared_ptr<InputPreview> preview) {
  auto keeper = std::make_shared<StreamKeeper>(std::move(state), std::move(detector), console,
                                               std::move(choice), std::move(preview));
  std::unique_ptr<ResidentStream> self(new ResidentStream(keeper));
  auto thread = start_thread(std::move(keeper));
  if (!thread) return failure(thread.error());
  self->thread_ = std::move(*thread);
  return self;
}

ResidentStream::~ResidentStream() {
  keeper_->stop();
  if (thread_.joinable()) thread_.join();
}

namespace {

// The program's resident stream, for its closing at the end.
struct ResidentThread {
  std::mutex mutex;
  std::condition_variable ended_changed;
  std::shared_ptr<StreamKeeper> keeper;
  bool ended = false;
};

// Never destroyed: the detached thread may still run while statics go.
ResidentThread& resident_thread() {
  static auto* resident = new ResidentThread;
  return *resident;
}

}  // namespace

Result<void> launch_resident_audio_thread(AppState state, std::shared_ptr<SilenceDetector> detector,
                                          Console& console, std::shared_ptr<InputChoice> choice,
                                          std::shared_ptr<InputPreview> preview) {
  auto keeper = std::make_shared<StreamKeeper>(std::move(state), std::move(detector), console,
                                               std::move(choice), std::move(preview));
  ResidentThread& resident = resident_thread();
  {
    std::lock_guard lock(resident.mutex);
    resident.keeper = keeper;
    resident.ended = false;
  }
  try {
    std::thread([keeper, &resident] {
      keeper->run();
      {
        std::lock_guard lock(resident.mutex);
        resident.ended = true;
      }
      resident.ended_changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return failure(std::string("cannot create the resident audio thread: ") + e.what());
  }
  return {};
}

bool close_resident_audio_thread(std::chrono::milliseconds most) {
  ResidentThread& resident = resident_thread();
  std::unique_lock lock(resident.mutex);
  if (!resident.keeper) return false;
  resident.keeper->stop();
  return resident.ended_changed.wait_for(lock, most, [&resident] { return resident.ended; });
}

}  // namespace voxtari::audio
