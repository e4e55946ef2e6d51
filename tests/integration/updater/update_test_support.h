#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

#include "updater/update_tasks.h"

namespace voxtari::updater::testing {

// The start of a Debian package: what the updater recognises one by.
inline const std::string kDebian =
    std::string("!<arch>\n") +
    "debian-binary   1700000000  0     0     100644  4         `\n2.0\n" +
    "control.tar.xz  1700000000  0     0     100644  0         `\n";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The main thread of these tests: closures posted to it run when the test
// drains the queue.
class MainQueue {
 public:
  PostToMain poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
      changed_.notify_all();
    };
  }
  // Runs posted closures until `done` or the time-out.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace voxtari::updater::testing
