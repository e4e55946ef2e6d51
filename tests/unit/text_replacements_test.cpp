/*
 * Runs one table of texts and rule lists through apply_replacements and compares the whole result.
 * Together the cases fix a single pass from the left: where several sources match at one position
 * the longest wins, its target goes to the output, and the scan resumes behind the matched source,
 * so a target is never searched.
 */
#include "pipeline/text_replacements.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using voxtari::pipeline::apply_replacements;
using voxtari::pipeline::TextReplacement;
using Rules = std::vector<TextReplacement>;

TEST(TextReplacements, OnePassLongestFirstNeverRescanned) {
  struct Case {
    const char* name;
    const char* text;
    Rules rules;
    const char* expected;
  };
  // An earlier start beats a longer source: in "abcd" only "ab" matches at the first position, and
  // the scan resumes at "c", where "bcd" no longer fits. The byte BC is the middle one of 漢 (E6 BC
  // A2), so a plain byte search would split that character.
  const Case cases[] = {
      {"no rules", "ぼくせんを使う", {}, "ぼくせんを使う"},
      {"Japanese, every occurrence",
       "ぼくたりとぼくたり",
       {{"ぼくたり", "Voxtari"}},
       "VoxtariとVoxtari"},
      {"ASCII, multi-word",
       "open ai whisper and open ai",
       {{"open ai", "OpenAI"}},
       "OpenAI whisper and OpenAI"},
      {"case matters", "Open AI", {{"open ai", "OpenAI"}}, "Open AI"},
      {"longer rule wins over a shorter one listed first",
       "東京都庁",
       {{"東京", "Tokyo"}, {"東京都庁", "Tokyo Metropolitan Government"}},
       "Tokyo Metropolitan Government"},
      {"overlapping rules: the match found first from the left wins",
       "abcd",
       {{"bcd", "X"}, {"ab", "Y"}},
       "Ycd"},
      {"a rule's result containing another's source is not replaced again",
       "AB",
       {{"A", "B"}, {"B", "C"}},
       "BC"},
      {"a result that contains its own source does not loop", "あ", {{"あ", "ああ"}}, "ああ"},
      {"equal lengths: the earlier rule", "xy", {{"xy", "1"}, {"xy", "2"}}, "1"},
      {"Japanese punctuation as source and target",
       "はい。。そうです、、ね",
       {{"。。", "。"}, {"、、", "、"}},
       "はい。そうです、ね"},
      {"full-width to half-width punctuation", "本当！？", {{"！？", "!?"}}, "本当!?"},
      {"an empty source does nothing", "abc", {{"", "X"}}, "abc"},
      {"deleting", "えーと、明日", {{"えーと、", ""}}, "明日"},
      {"a source never matches inside a character", "漢字", {{"\xBC", "X"}}, "漢字"},
  };
  // A mismatch does not end the loop, so the name tells which rows failed.
  for (const auto& c : cases) EXPECT_EQ(apply_replacements(c.text, c.rules), c.expected) << c.name;
}

}  // namespace
