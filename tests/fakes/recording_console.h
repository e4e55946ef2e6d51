#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"

namespace voxtari::fakes {

// A Console that keeps every line, marked with its stream.
//
// Thread safety: every member may be called from any thread.
class RecordingConsole final : public Console {
 public:
  struct Line {
    bool error;  // written to standard error
    std::string text;
    bool operator==(const Line&) const = default;
  };

  void out(std::string_view line) override { add({false, std::string(line)}); }
  void err(std::string_view line) override { add({true, std::string(line)}); }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> out_lines() const { return texts(false); }
  std::vector<std::string> err_lines() const { return texts(true); }

  // Waits until some line starts with `prefix`; false on time-out.
  bool wait_for_line(std::string_view prefix, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const Line& l : lines_)
        if (l.text.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }

 private:
  // Notifies with the lock held: a waiter that then destroys the console
  // cannot do so while this call is still inside the notification.
  void add(Line line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  std::vector<std::string> texts(bool error) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Line& l : lines_)
      if (l.error == error) out.push_back(l.text);
    return out;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Line> lines_;
};

}  // namespace voxtari::fakes
