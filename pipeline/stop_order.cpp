#include "pipeline/stop_order.h"

#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace voxtari::pipeline {

struct StopOrder::Wake {
  // Room for the one message, so that a wake-up sent before the turn waits
  // for it is kept. The message is a flag that says nothing: asio 1.22 has
  // no channel of an error code alone.
  explicit Wake(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel;
};

StopOrder::Turn StopOrder::take() {
  std::lock_guard lock(mutex_);
  const uint64_t number = next_++;
  unfinished_.insert(number);
  return Turn(*this, number);
}

std::shared_ptr<StopOrder::Wake> StopOrder::wake_for(uint64_t number,
                                                     const asio::any_io_executor& executor) {
  std::lock_guard lock(mutex_);
  if (unfinished_.empty() || *unfinished_.begin() >= number) return nullptr;
  auto& wake = waiting_[number];
  if (!wake) wake = std::make_shared<Wake>(executor);
  return wake;
}

void StopOrder::finish(uint64_t number) {
  std::shared_ptr<Wake> next;
  {
    std::lock_guard lock(mutex_);
    unfinished_.erase(number);
    waiting_.erase(number);
    // Only the first unfinished turn can have just become free to go on.
    if (!unfinished_.empty()) {
      const auto found = waiting_.find(*unfinished_.begin());
      if (found != waiting_.end()) {
        next = std::move(found->second);
        waiting_.erase(found);
      }
    }
  }
  // Posts the waiting turn's resumption to its own executor: never run here.
  if (next) next->channel.try_send(asio::error_code(), true);
}

asio::awaitable<void> StopOrder::Turn::wait() {
  if (!order_) co_return;
  if (const auto wake = order_->wake_for(number_, co_await asio::this_coro::executor))
    (void)co_await wake->channel.async_receive(asio::use_awaitable);
}

}  // namespace voxtari::pipeline
