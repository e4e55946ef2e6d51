#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/console.h"
#include "platform/clipboard_paster.h"

namespace voxtari::pipeline {

// Pastes texts into the focused application one at a time, in the order in
// which they were queued, on one thread of its own ("paste queue"). Texts
// that arrive while earlier ones are still being pasted form a burst: the
// clipboard's text is saved before the burst's first paste and given back
// after its last, so that no paste can hand the user's clipboard, or another
// text, to the application. A text queued while the clipboard is being given
// back waits for that and begins a new burst. When the clipboard held no
// text, the last text pasted stays on it.
//
// For every text the queue writes "自動入力エラー: {}" on console.err when its
// paste failed, then "[PERF] 貼り付け処理: {elapsed}" on console.out, timed
// from the start of its own paste to its end (the first text of a burst
// includes the save, the last the giving back).
//
// When the desktop cannot type into the application, a text is left on the
// clipboard for the user to paste: the queue writes kLeftOnClipboard on
// console.out and tells `left_on_clipboard`, and the clipboard is not given
// back after such a text, since that would take it away again.
//
// The clipboard is saved whole, in every form its owner offers (see
// ClipboardPaster::save_clipboard). What could not be saved or given back is
// not lost silently: the queue writes kNotRestored with a description on
// console.err and tells `not_restored`.
class InsertionQueue {
 public:
  static constexpr const char* kLeftOnClipboard =
      "クリップボードにコピーしました（Ctrl+V で貼り付け）";
  static constexpr const char* kNotRestored = "クリップボードを元どおりに戻せませんでした: ";

  // Told what of the user's clipboard did not come back after a paste, as
  // written after kNotRestored.
  //
  // Thread safety: called on the queue's thread.
  using NotRestored = std::function<void(const std::string& what)>;

  // Told the text that was left on the clipboard.
  //
  // Thread safety: called on the queue's thread.
  using LeftOnClipboard = std::function<void(const std::string& text)>;

  // Told, once a text's paste is over, whether the application was given
  // it (false when it failed or was left on the clipboard).
  //
  // Thread safety: called on the queue's thread.
  using Delivered = std::function<void(bool inserted)>;

  // Told how putting a text on the clipboard went.
  //
  // Thread safety: called on the queue's thread.
  using Copied = std::function<void(Result<void> outcome)>;

  // `console` must outlive the queue. The thread starts with the first text.
  //
  // Thread safety: any thread.
  InsertionQueue(std::shared_ptr<platform::ClipboardPaster> paster, Console& console,
                 LeftOnClipboard left_on_clipboard = {}, NotRestored not_restored = {});

  // Drops the texts whose paste has not begun, lets the current paste end,
  // gives the clipboard back and joins the thread.
  //
  // Thread safety: any thread but the queue's own; blocks for the current
  // paste.
  ~InsertionQueue();

  InsertionQueue(const InsertionQueue&) = delete;
  InsertionQueue& operator=(const InsertionQueue&) = delete;

  // Queues `text` behind the texts already queued.
  //
  // Thread safety: any thread; never waits for a paste.
  void push(std::string text, Delivered delivered = {});

  // Queues putting `text` on the clipboard, where it stays, behind the
  // texts already queued: a burst under way is ended (its clipboard given
  // back) first, so that it cannot take the copy away again. `copied` is not
  // told when the queue closes before the copy's turn.
  //
  // Thread safety: any thread; never waits for a paste.
  void copy(std::string text, Copied copied);

  // Waits until every queued text has been pasted and the clipboard given
  // back, or until `deadline`; true when the queue has nothing left to do.
  //
  // Thread safety: any thread but the queue's own.
  bool drain(std::chrono::steady_clock::time_point deadline);

 private:
  void run();
  // A text to paste, or one to leave on the clipboard.
  struct Job {
    std::string text;
    Delivered delivered;
    Copied copied;  // set for a copy only
  };

  void enqueue(Job job);
  void run_burst(Job job);
  void run_copy(Job job);
  void give_back(const platform::SavedClipboard& saved);
  std::optional<Job> take_next();

  const std::shared_ptr<platform::ClipboardPaster> paster_;
  Console& console_;
  const LeftOnClipboard left_on_clipboard_;
  const NotRestored not_restored_;

  std::mutex mutex_;
  std::condition_variable wake_;  // a text was queued, or the queue closes
  std::condition_variable idle_;  // a burst ended
  std::deque<Job> texts_;
  bool busy_ = false;  // a burst is under way
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace voxtari::pipeline
