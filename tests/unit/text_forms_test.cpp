/*
 * Checks two text functions against tables: a duration written in its largest fitting unit, and an
 * exact match against a fixed list of phrases. Both compare bytes, so one extra space or another
 * punctuation mark changes the answer.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "pipeline/elapsed.h"
#include "pipeline/hallucination.h"

namespace {

using namespace std::chrono;
using voxtari::pipeline::format_elapsed;
using voxtari::pipeline::is_hallucination;
using voxtari::pipeline::kHallucinationPhrases;

TEST(ElapsedForm, LargestUnitExactWithoutTrailingZeros) {
  struct Case {
    nanoseconds elapsed;
    const char* text;
  };
  // Two cases straddle a unit change: 999'999 ns stays in µs as 999.999, while 1'000'001 ns moves
  // to ms and keeps all six decimals. A negative duration reads as zero.
  const Case cases[] = {
      {nanoseconds(203'456'789), "203.456789ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(2), "2s"},
      {nanoseconds(850), "850ns"},
      {nanoseconds(0), "0ns"},
      {nanoseconds(1'000), "1µs"},
      {nanoseconds(999'999), "999.999µs"},
      {nanoseconds(1'000'001), "1.000001ms"},
      {nanoseconds(61'000'000'001), "61.000000001s"},
      {milliseconds(200), "200ms"},
      {nanoseconds(-5), "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.elapsed), c.text);
}

TEST(Hallucination, TwelvePhrasesByteExact) {
  // UTF-8 byte counts in the list's own order, so moving a phrase past one of another length fails
  // too.
  const size_t expected_bytes[] = {3, 3, 3, 4, 10, 20, 21, 21, 23, 30, 33, 42};
  ASSERT_EQ(kHallucinationPhrases.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(kHallucinationPhrases[i].size(), expected_bytes[i]) << i;
    EXPECT_TRUE(is_hallucination(kHallucinationPhrases[i]));
  }
  for (const char* text :
       {"Thank you", "thank you.", "Thank you!", "\u2026", "", "ありがとうございました。",
        "ご視聴ありがとうございました！", " you", "Thank you. "}) {
    EXPECT_FALSE(is_hallucination(text)) << text;
  }
}

}  // namespace
