#pragma once
// The one owner of a dictation's state. Every trigger (the shortcut's press
// and release, the tray, `voxtari --toggle`, the page's button, the silence
// detector) reaches it directly, and every view (the main page, the pill, the
// tray) is told the same state by it, so no view keeps a belief of its own.
//
// Owner: the desktop's main thread. Every member runs there; what the
// services answer on other threads comes back through `post_to_owner`. A view
// is called on the owner and must only hand the state on (emit an event, set
// an icon), never wait: a hidden pill or a page being loaded again then costs
// the controller nothing.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace voxtari::dictation {

enum class Phase { idle, starting, recording, stopping, result, error };

// The texts the views show, exactly as the main page has always shown them.
inline constexpr const char* kIdleText = "待機中";
inline constexpr const char* kStartingText = "準備中...";
inline constexpr const char* kRecordingText = "録音中...";
inline constexpr const char* kStoppingText = "処理中...";
inline constexpr const char* kResultText = "完了";
inline constexpr const char* kErrorText = "エラー";
inline constexpr const char* kStartedLine = "録音開始";
inline constexpr const char* kResultLinePrefix = "結果: ";
inline constexpr const char* kErrorLinePrefix = "エラー: ";

inline constexpr std::chrono::milliseconds kResultShown{1000};
inline constexpr std::chrono::milliseconds kErrorShown{2000};
// A push-to-talk press whose keys come up sooner is a tap: it toggles.
inline constexpr std::chrono::milliseconds kTapTime{300};

// A line for the page's history, newest on top.
struct HistoryLine {
  std::string text;
  bool result = false;  // a transcribed text (shown as such)
  bool operator==(const HistoryLine&) const = default;
};

// What every view is told at each change.
struct DictationState {
  Phase phase = Phase::idle;
  std::string status = kIdleText;
  // The reason of an error, read out after the status by screen readers.
  std::string detail;
  // The line this change adds to the history, if any.
  std::optional<HistoryLine> line;
  // Whether this change brought a transcribed text (the history's store has
  // a new entry).
  bool text_arrived = false;
  // How loud the microphone was at the last reading, 0..1, while recording;
  // 0 in every other phase.
  float level = 0;
  // While a recording and its stop run: what its phrases said so far, when
  // the engine transcribes them as they are spoken; empty otherwise.
  std::string live;
  bool operator==(const DictationState&) const = default;
};

// The indicator's class for a phase: "", "processing", "recording",
// "success" or "error".
//
// Thread safety: pure.
const char* status_class(Phase phase);

// The settings a start uses, as the user last set them.
struct RecordingSettings {
  float auto_stop_seconds = 0;
  int16_t silence_threshold = 0;
  bool push_to_talk = false;
};

// What the controller drives. `start` and `stop` may answer on any thread,
// once each; `check_auto_stopped` is asked on the owner. `after` runs its
// function on the owner once the time has passed.
struct DictationServices {
  std::function<void(const RecordingSettings&, std::function<void(Result<void>)> done)> start;
  std::function<void(std::optional<std::string> user_id,
                     std::function<void(Result<std::string>)> done)>
      stop;
  std::function<bool()> check_auto_stopped;
  std::function<void(std::function<void()>)> post_to_owner;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
};

using DictationView = std::function<void(const DictationState&)>;

class DictationController : public std::enable_shared_from_this<DictationController> {
 public:
  static std::shared_ptr<DictationController> create(DictationServices services);

  // Thread safety (every member): the owner only.

  // Views are told every change from now on; a view added later asks
  // state() for where things stand.
  void add_view(DictationView view);
  // Told of every level reading while recording (many a second), apart from
  // the views of the phase, which a screen reader may follow.
  void add_level_view(DictationView view);
  const DictationState& state() const { return state_; }
  // Whether a stop is still being transcribed (the tray shows 処理中).
  bool stops_pending() const { return !stops_.empty(); }

  void set_settings(const RecordingSettings& settings) { settings_ = settings; }
  void set_user(std::optional<std::string> user_id) { user_id_ = std::move(user_id); }

  // Every trigger: the shortcut, the page's button, the tray and
  // `voxtari --toggle` (the last two never have a release). Starts, or stops
  // the recording; a press while earlier stops are transcribed starts a new
  // one, and a press during 準備中 stops the recording once it has begun.
  // With push-to-talk on, a press that starts is held: its release stops
  // the recording unless it came within kTapTime.
  void press();
  // The shortcut's keys went up.
  void release();
  // The silence detector has fired (from any thread, through the owner).
  void auto_stop_fired();
  // A reading of the microphone's level (the meter's); ignored while not
  // recording.
  void show_level(float level);
  // The recording's phrases so far have been transcribed to `text` (from
  // the engine's thread, through the owner). Shown until the stop's answer;
  // ignored when no recording or stop is in view.
  void phrases_heard(std::string text);

 private:
  explicit DictationController(DictationServices services) : services_(std::move(services)) {}

  void start(bool held);
  void stop();
  void started(uint64_t start_id, Result<void> answer);
  void stopped(uint64_t stop_id, Result<std::string> answer);
  void publish(Phase phase, std::string status, std::optional<HistoryLine> line,
               std::string detail = {}, bool text_arrived = false);
  void return_to_idle_after(std::chrono::milliseconds wait);
  // What the status shows once the newest stop is over, when no recording
  // has begun since.
  bool nothing_newer() const { return !recording_ && !starting_; }
  void report(Result<std::string> answer);

  DictationServices services_;
  RecordingSettings settings_;
  std::optional<std::string> user_id_;
  DictationState state_;
  std::vector<DictationView> views_;
  std::vector<DictationView> level_views_;

  // The start under way, if any, and whether a press asked to stop it as
  // soon as it is answered.
  std::optional<uint64_t> starting_;
  bool stop_when_started_ = false;
  std::optional<uint64_t> recording_;
  // The press whose release may stop what it started.
  struct HeldPress {
    std::chrono::steady_clock::time_point at;
    uint64_t start_id;
  };
  std::optional<HeldPress> held_;
  // The stops being transcribed, oldest first; answers that come early wait
  // for the older ones, so that the texts reach the history in order.
  struct PendingStop {
    uint64_t id;
    std::optional<Result<std::string>> answer;
  };
  std::deque<PendingStop> stops_;
  uint64_t next_id_ = 1;
  // Moves with every published change; a return to idle planned before a
  // later change does nothing.
  uint64_t change_ = 0;
  // What the current recording's phrases said so far.
  std::string live_;
};

}  // namespace voxtari::dictation
