#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/speech/cer.h"

namespace voxtari::speech_test {
namespace {

struct Case {
  const char* expected;
  const char* transcribed;
  double cer;
};

TEST(CharacterErrorRate, ScoresCharactersAfterNormalisingBothTexts) {
  const Case cases[] = {
      {"ＡＢＣ１２３、。「テスト」", "ABC123テスト", 0.0},  // full width, brackets, 、。
      {"今日は　晴れ。", "今日は晴れ!", 0.0},               // U+3000, ASCII punctuation
      {"資料・報告書…", "資料報告書", 0.0},                 // ・ and … are punctuation
      {"コーヒー", "コヒー", 0.25},                         // ー is a letter, not a dash
      {"かきく", "かきけこ", 2.0 / 3},                      // one substitution, one insertion
      {"山田部長", "山田", 0.5},                            // deletions
      {"あいう", "", 1.0},
      {"", "", 0.0},
      {"", "ご視聴ありがとうございました", 1.0},  // anything on silence is wrong
      {"。、", "", 0.0},                          // nothing but punctuation is empty
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(character_error_rate(c.expected, c.transcribed), c.cer, 1e-9)
        << "expected \"" << c.expected << "\", transcribed \"" << c.transcribed << "\"";
  }
}

TEST(CharacterErrorRate, CountsCodePointsNotBytes) {
  EXPECT_EQ(normalise_for_cer("漢字とかな"), U"漢字とかな");
  EXPECT_EQ(edit_distance(U"漢字", U"感じ"), 2u);
  // Ill-formed bytes count as one U+FFFD each, not as nothing.
  EXPECT_EQ(normalise_for_cer("a\xFF"
                              "b"),
            U"a\uFFFDb");
}

// cer.py (NFKC in Python) scored every reference transcript; this table must give the same.
TEST(CharacterErrorRate, AgreesWithThePythonScorerOnTheReferenceTranscripts) {
  std::ifstream file(VOXTARI_SOURCE_DIR "/tests/speech/reference/cer.tsv");
  ASSERT_TRUE(file) << "tests/speech/reference/cer.tsv is missing";
  std::string line;
  std::getline(file, line);  // header
  int rows = 0;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (fields.size() == 4) fields.emplace_back();  // an empty transcript
    ASSERT_EQ(fields.size(), 5u) << line;
    EXPECT_NEAR(character_error_rate(fields[3], fields[4]), std::stod(fields[2]), 1e-6)
        << fields[0] << " " << fields[1] << ": \"" << fields[3] << "\" vs \"" << fields[4] << "\"";
    ++rows;
  }
  EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace voxtari::speech_test
