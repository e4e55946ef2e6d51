#include "pipeline/stop_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace voxtari;
using namespace std::chrono_literals;
using pipeline::StopOrder;

class StopOrderTest : public testing::Test {
 protected:
  // Outlives the pool: a wait the pool drops at its end still gives its
  // turn back.
  StopOrder order;
  asio::thread_pool pool{4};

  void TearDown() override {
    pool.stop();
    pool.join();
  }

  std::optional<StopOrder::Turn> take() { return std::optional<StopOrder::Turn>(order.take()); }

  // Ready once `turn` may go on; `turn` lives until then.
  std::future<void> waited(StopOrder::Turn& turn) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    asio::co_spawn(pool, turn.wait(), [done](std::exception_ptr error) {
      if (error) return done->set_exception(error);
      done->set_value();
    });
    return future;
  }
};

bool waits_on(std::future<void>& future) {
  return future.wait_for(100ms) == std::future_status::timeout;
}
bool went_on(std::future<void>& future) {
  return future.wait_for(10s) == std::future_status::ready;
}

TEST_F(StopOrderTest, ATurnGoesOnOnceEveryEarlierOneIsGivenUpInWhateverOrder) {
  auto first = take(), second = take(), third = take(), fourth = take();
  auto first_waited = waited(*first);
  EXPECT_TRUE(went_on(first_waited));  // later turns hold up no earlier one

  auto third_waited = waited(*third);
  auto fourth_waited = waited(*fourth);
  second.reset();
  EXPECT_TRUE(waits_on(third_waited));
  first.reset();
  EXPECT_TRUE(went_on(third_waited));
  EXPECT_TRUE(waits_on(fourth_waited));
  third.reset();
  EXPECT_TRUE(went_on(fourth_waited));

  // A turn taken after all the others were given up goes on at once.
  fourth.reset();
  auto fifth = take();
  auto fifth_waited = waited(*fifth);
  EXPECT_TRUE(went_on(fifth_waited));
}

struct Arrivals {
  std::mutex mutex;
  std::vector<int> went;
  std::promise<void> all_went;
};

// What a stop does with its turn: its text is delivered once the turn comes,
// and the turn is given up as it ends.
asio::awaitable<void> deliver(StopOrder::Turn turn, int stop, int stops,
                              std::shared_ptr<Arrivals> arrivals) {
  co_await turn.wait();
  std::lock_guard lock(arrivals->mutex);
  arrivals->went.push_back(stop);
  if (static_cast<int>(arrivals->went.size()) == stops) arrivals->all_went.set_value();
}

// Stops that come to their wait in a mixed order, while the ones before give
// their turns up on other threads, some before the wait begins and some
// during it: each still goes on in its place.
TEST_F(StopOrderTest, ManyStopsOnSeveralThreadsGoOnInTheOrderOfTheirTurns) {
  constexpr int kStops = 300;
  for (const unsigned mix : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(mix);
    auto arrivals = std::make_shared<Arrivals>();
    auto all_went = arrivals->all_went.get_future();
    std::vector<std::optional<StopOrder::Turn>> turns;
    for (int stop = 0; stop < kStops; ++stop) turns.push_back(take());
    std::vector<int> coming(kStops);
    std::iota(coming.begin(), coming.end(), 0);
    std::shuffle(coming.begin(), coming.end(), std::mt19937(mix));
    for (const int stop : coming)
      asio::co_spawn(pool, deliver(std::move(*turns[stop]), stop, kStops, arrivals),
                     [](std::exception_ptr) {});
    ASSERT_EQ(all_went.wait_for(30s), std::future_status::ready);
    std::vector<int> in_order(kStops);
    std::iota(in_order.begin(), in_order.end(), 0);
    std::lock_guard lock(arrivals->mutex);
    EXPECT_EQ(arrivals->went, in_order);
  }
}

}  // namespace
