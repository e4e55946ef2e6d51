/*
 * Checks how body bytes become UTF-8 text by the charset their content type names, and how a gate
 * admits one holder at a time. The gate tests run an io_context by hand in stages: one stage lets
 * the first holder in, a later one frees it and shows who enters next. Leases must outlive the
 * stage that took them, so the first is kept outside its coroutine.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <thread>

#include "pipeline/body_text.h"
#include "pipeline/wav_file_gate.h"

namespace {

using namespace voxtari::pipeline;

TEST(BodyText, DecodesWithTheNamedCharset) {
  // The name comes back as written but without its quotes, the parameter is found in either case,
  // and a type without a charset gives an empty name.
  EXPECT_EQ(charset_of("text/plain; charset=Shift_JIS"), "Shift_JIS");
  EXPECT_EQ(charset_of("text/plain;CHARSET=\"euc-jp\"; x=y"), "euc-jp");
  EXPECT_EQ(charset_of("application/json"), "");
  EXPECT_EQ(decode_body_text("\x82\xa0", "text/plain; charset=shift_jis"), "あ");
  EXPECT_EQ(decode_body_text("\xa4\xa2", "text/plain; charset=EUC-JP"), "あ");
  EXPECT_EQ(decode_body_text("caf\xe9", "text/plain; charset=iso-8859-1"), "café");
  // iconv reads 0x110000 from UCS-4 and writes it out as F4 90 80 80, which
  // is no UTF-8.
  EXPECT_EQ(decode_body_text(std::string("\0\0\0A\0\x11\0\0", 8), "text/plain; charset=UCS-4"),
            "A\uFFFD\uFFFD\uFFFD\uFFFD");
  // Unknown or unusable names fall back to UTF-8.
  EXPECT_EQ(decode_body_text("ok\xff", "text/plain; charset=no-such-set"), "ok\uFFFD");
  EXPECT_EQ(decode_body_text("ok", "text/plain; charset=UTF-8//TRANSLIT"), "ok");
}

TEST(WavFileGate, SecondHolderWaitsForTheFirstRelease) {
  asio::io_context io;
  WavFileGate gate;
  std::vector<std::string> events;
  std::shared_ptr<WavFileGate::Lease> first_lease;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        first_lease = co_await gate.acquire();
        events.push_back("first in");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto lease = co_await gate.acquire();
        events.push_back("second in");
      },
      asio::detached);
  // The second coroutine is still waiting when this returns, so only the first event may be there.
  // The restart below lets the same context run again.
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events, std::vector<std::string>{"first in"});
  io.restart();
  asio::post(io, [&] {
    events.push_back("first out");
    first_lease->release();
    first_lease->release();  // a second release is harmless
  });
  io.run();
  EXPECT_EQ(events, (std::vector<std::string>{"first in", "first out", "second in"}));
}

TEST(WavFileGate, ABlockingHolderWaitsInLineWithTheCoroutines) {
  asio::io_context io;
  WavFileGate gate;
  std::shared_ptr<WavFileGate::Lease> first_lease;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { first_lease = co_await gate.acquire(); },
      asio::detached);
  io.run();
  ASSERT_TRUE(first_lease);
  std::atomic<bool> in = false;
  std::thread blocking([&] {
    auto lease = gate.acquire_blocking();
    in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The sleep gives the thread time to reach the gate; entering now would mean two holders at
  // once.
  EXPECT_FALSE(in);
  first_lease->release();
  blocking.join();
  EXPECT_TRUE(in);
  // Its lease is gone with the thread: the gate is free again.
  bool third = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto lease = co_await gate.acquire();
        third = true;
      },
      asio::detached);
  // The earlier run() ended for lack of work, which leaves the context stopped; without restart()
  // the next run() would return at once and the third coroutine would never start.
  io.restart();
  io.run();
  EXPECT_TRUE(third);
}

}  // namespace
