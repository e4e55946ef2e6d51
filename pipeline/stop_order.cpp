#include "pipeline/stop_order.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace voxtari::pipeline {

namespace {
// Only a stop answered before an earlier one looks again: rare, and a few
// milliseconds against a transcription's seconds.
constexpr std::chrono::milliseconds kLookAgain{10};
}  // namespace

StopOrder::Turn StopOrder::take() {
  std::lock_guard lock(mutex_);
  const uint64_t number = next_++;
  unfinished_.insert(number);
  return Turn(*this, number);
}

bool StopOrder::earlier_ones_done(uint64_t number) {
  std::lock_guard lock(mutex_);
  return unfinished_.empty() || *unfinished_.begin() >= number;
}

void StopOrder::finish(uint64_t number) {
  std::lock_guard lock(mutex_);
  unfinished_.erase(number);
}

asio::awaitable<void> StopOrder::Turn::wait() {
  if (!order_) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!order_->earlier_ones_done(number_)) {
    timer.expires_after(kLookAgain);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace voxtari::pipeline
