#pragma once
// The window that owns the clipboard for this process's texts. A paste's
// text is offered without handing it over: the clipboard only learns that
// there is Unicode text, and asks this process for it when a program first
// reads it. That request is how a paste learns that the target application
// has fetched the text. Internal to the Windows platform code.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/clipboard_paster.h"

namespace voxtari::platform::windows {

// What became of an offered text.
enum class OfferState {
  waiting,   // on the clipboard, not read yet
  read,      // a program has fetched it
  replaced,  // another text took the clipboard before anybody read it
};

// A hidden window on a thread of its own ("clipboard owner") that owns the
// clipboard for the texts this process puts there and renders an offered
// text when asked, so that the threads which offer and wait need no message
// loop.
class ClipboardOwner {
 public:
  // Thread safety: any thread.
  static Result<std::unique_ptr<ClipboardOwner>> start();

  // Renders the offered text for good if it is still on the clipboard, then
  // ends the window's thread.
  //
  // Thread safety: any thread but the owner thread.
  ~ClipboardOwner();

  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // Empties the clipboard and offers `text` on it (together with the marks
  // that ask clipboard histories and monitors to leave a passing text
  // alone); answers the offer's number.
  //
  // Thread safety: any thread but the owner thread; blocks while the owner
  // thread opens the clipboard.
  Result<uint64_t> offer(const std::string& text);

  // Empties the clipboard and puts `text` on it for good. (Emptying a
  // clipboard opened without an owner window leaves it without an owner,
  // which the documentation says makes the setting fail.)
  //
  // Thread safety: any thread but the owner thread; blocks while the owner
  // thread opens the clipboard.
  Result<void> put(const std::string& text);

  // Empties the clipboard and puts `formats` on it for good, as they were
  // saved (see read_open_clipboard_whole); no marks.
  //
  // Thread safety: any thread but the owner thread; blocks while the owner
  // thread opens the clipboard.
  Result<void> put_formats(const std::vector<ClipboardFormat>& formats);

  // The state of offer `number` now.
  //
  // Thread safety: any thread.
  OfferState state(uint64_t number) const;

  // Waits until offer `number` is no longer waiting, or until `deadline`.
  //
  // Thread safety: any thread but the owner thread.
  OfferState wait(uint64_t number, std::chrono::steady_clock::time_point deadline) const;

 private:
  ClipboardOwner() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  struct OfferRequest;
  struct PutRequest;
  struct PutFormatsRequest;
  void run(std::promise<Result<HWND>>& ready);
  void take_offer(OfferRequest& request);
  void take_put(PutRequest& request);
  void take_put_formats(PutFormatsRequest& request);
  // Puts the waiting text on the clipboard, which the caller has open;
  // `read` tells whether a program asked for it.
  void render(bool read);
  void close_window();
  OfferState state_locked(uint64_t number) const;

  HWND window_ = nullptr;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<std::wstring> waiting_;  // the offered text until rendered
  uint64_t current_ = 0;                 // the newest offer's number
  bool current_read_ = false;
  bool current_gone_ = false;  // the clipboard was emptied by someone else
};

}  // namespace voxtari::platform::windows
