#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_name.h"

namespace voxtari::app {

// The commands' worker threads, named "worker N" so that a stack dump or
// `top -H` tells them from the audio, request and paste threads.
//
// Thread safety: construct and destroy on one thread; the executor may be
// used from any thread.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) : work_(asio::make_work_guard(context_)) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this, i] {
        name_this_thread("worker " + std::to_string(i + 1));
        context_.run();
      });
    }
  }
  ~WorkerPool() {
    work_.reset();
    context_.stop();
    for (std::thread& thread : threads_) thread.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  asio::io_context::executor_type get_executor() { return context_.get_executor(); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace voxtari::app
