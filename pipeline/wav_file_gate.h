#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace voxtari::pipeline {

// Keeps overlapping pipelines apart while they share the one WAV path: a
// holder writes the file and lets go once its bytes have been read back for
// the request (or when it deletes the file). Waiting suspends the coroutine
// without holding a thread; holders are served in the order they asked.
//
// Thread safety: every member may be called from any thread.
class WavFileGate {
 public:
  // Releases the gate once: at release() or when the last copy is dropped.
  class Lease {
   public:
    explicit Lease(WavFileGate* gate) : gate_(gate) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }
    void release() {
      if (WavFileGate* gate = gate_.exchange(nullptr)) gate->release();
    }

   private:
    std::atomic<WavFileGate*> gate_;
  };

 private:
  template <class CompletionToken>
  auto async_acquire(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void()>(
        [this](auto handler) {
          auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [shared, guard]() mutable {
            asio::post(guard.get_executor(), [shared]() mutable { std::move (*shared)(); });
            guard.reset();
          };
          enqueue(std::move(resume));
        },
        token);
  }

  // Runs `resume` once the gate is this caller's: at once when it is free.
  void enqueue(std::function<void()> resume) {
    std::unique_lock lock(mutex_);
    if (held_) {
      waiters_.push_back(std::move(resume));
      return;
    }
    held_ = true;
    lock.unlock();
    resume();
  }

 public:
  // Waits for the gate and returns the lease that holds it. The lease may be
  // released from any thread.
  asio::awaitable<std::shared_ptr<Lease>> acquire() {
    co_await async_acquire(asio::use_awaitable);
    co_return std::make_shared<Lease>(this);
  }

  // The same for a thread that may block (a transcription's own thread):
  // waits in line with the coroutines.
  std::shared_ptr<Lease> acquire_blocking() {
    auto turn = std::make_shared<std::promise<void>>();
    std::future<void> mine = turn->get_future();
    enqueue([turn] { turn->set_value(); });
    mine.wait();
    return std::make_shared<Lease>(this);
  }

 private:
  void release() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    std::function<void()> next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next();  // the gate passes straight to the next holder
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace voxtari::pipeline
