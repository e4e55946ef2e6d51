#pragma once
// The order in which stopped recordings deliver their texts. Two stops may
// be transcribed at once (a press while the previous stop is still being
// transcribed records again), and the later one may be answered first; its
// text must still be kept and pasted after the earlier one's, as it was
// spoken.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace voxtari::pipeline {

class StopOrder {
 public:
  // A stop's place in line, from its claim; giving it up (with a text
  // delivered, or with none) lets the next one go on.
  class Turn {
   public:
    Turn(StopOrder& order, uint64_t number) : order_(&order), number_(number) {}
    Turn(Turn&& other) noexcept : order_(other.order_), number_(other.number_) {
      other.order_ = nullptr;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (order_) order_->finish(number_);
    }

    // Until every earlier turn has been given up. Suspends without looking
    // again: the turn given up last before this one wakes it, once.
    //
    // Thread safety: the coroutine that holds the turn; at most one wait at
    // a time.
    asio::awaitable<void> wait();

   private:
    StopOrder* order_;
    uint64_t number_;
  };

  // Thread safety: any thread; this outlives every turn it gives.
  Turn take();

 private:
  // Holds the one wake-up of a waiting turn, sent before or after the turn
  // starts waiting for it.
  struct Wake;

  // Nothing when every earlier turn is given up; else the wake-up that
  // giving up the last of them sends.
  std::shared_ptr<Wake> wake_for(uint64_t number, const asio::any_io_executor& executor);
  void finish(uint64_t number);

  std::mutex mutex_;
  uint64_t next_ = 0;
  std::set<uint64_t> unfinished_;
  std::map<uint64_t, std::shared_ptr<Wake>> waiting_;
};

}  // namespace voxtari::pipeline
