#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace voxtari::settings {

// A thread of its own that runs jobs one after another, for calls to the
// secret store that may wait long: whoever posts a job waits for its answer
// as long as it chooses, never as long as the store does. At destruction the
// running job's token asks it to give up, the jobs not begun are dropped and
// the thread is joined.
class SecretThread {
 public:
  using Job = std::function<void(std::stop_token)>;

  SecretThread();
  ~SecretThread();
  SecretThread(const SecretThread&) = delete;
  SecretThread& operator=(const SecretThread&) = delete;

  // Thread safety: any thread.
  void post(Job job);

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Job> jobs_;
  std::jthread thread_;  // last: it starts once the rest is ready
};

}  // namespace voxtari::settings
