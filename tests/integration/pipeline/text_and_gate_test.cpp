#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "pipeline/body_text.h"
#include "pipeline/utf8_text.h"
#include "pipeline/wav_file_gate.h"

namespace {

using namespace voxtari::pipeline;

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u3000テスト\u3000", "テスト"},
      {" \t\r\n\v\f text \n", "text"},
      {"\u00a0\u2003\u2028a b\u2029\u202f\u205f\u1680\u0085", "a b"},
      {"\u3000 \n", ""},
      {"", ""},
      {"a\u3000b", "a\u3000b"},
      // Zero-width space and BOM are not White_Space.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(Utf8, ValidityAndLossyRepair) {
  EXPECT_TRUE(is_valid_utf8("こんにちは"));
  EXPECT_TRUE(is_valid_utf8(""));
  for (std::string bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe3\x81"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(to_valid_utf8("\xe3\x81z"), "\uFFFDz");  // one cut-off sequence, one mark
  EXPECT_EQ(to_valid_utf8("ok"), "ok");
}

TEST(BodyText, DecodesWithTheNamedCharset) {
  EXPECT_EQ(charset_of("text/plain; charset=Shift_JIS"), "Shift_JIS");
  EXPECT_EQ(charset_of("text/plain;CHARSET=\"euc-jp\"; x=y"), "euc-jp");
  EXPECT_EQ(charset_of("application/json"), "");
  EXPECT_EQ(decode_body_text("\x82\xa0", "text/plain; charset=shift_jis"), "あ");
  EXPECT_EQ(decode_body_text("\xa4\xa2", "text/plain; charset=EUC-JP"), "あ");
  EXPECT_EQ(decode_body_text("caf\xe9", "text/plain; charset=iso-8859-1"), "café");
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

}  // namespace
