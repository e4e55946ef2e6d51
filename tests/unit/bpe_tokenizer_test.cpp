/*
 * Pins down the way text takes to token ids and back: the split into words, the merging of byte
 * pairs by rank inside each word, and decoding to UTF-8, all at once or token by token. The tests
 * with a vocabulary built in memory give each byte its own value as id, so their expected ids can
 * be worked out by hand. The later ones load whisper-tiny's files and compare with recorded ids,
 * which also ties the two ways of loading to each other. Each test that needs a tokenizer builds
 * its own, so none depends on the order they run in.
 */
#include "speech/bpe_tokenizer.h"

#include <gtest/gtest.h>

#include "core/read_whole_file.h"
#include "core/utf8_text.h"
#include "speech/gpt2_pre_tokenizer.h"
#include "speech/whisper_config.h"
#include "speech_fixtures.h"

namespace {

using namespace voxtari;
using namespace voxtari::speech;
using fixtures::byte_spelling;
using fixtures::byte_vocabulary_json;

// Words as the `tokenizers` library's ByteLevel pre-tokenizer splits them
// (tests/speech/reference/tokenizer_ids.py prints them in byte-level form).
TEST(Gpt2PreTokenizer, SplitsAsTheReferencePattern) {
  // A run of white space gives up its last character when a word follows: a space then joins that
  // word ("a  b" gives " " and " b"), while a newline or tab stands alone. At the end of the text
  // the run stays whole. Contractions split off only in lower case and directly after the word, so
  // "I'LL" breaks at the apostrophe and " 's" is no contraction.
  const struct {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"Hello world", {"Hello", " world"}},
      {"it's 'sa", {"it", "'s", " '", "sa"}},
      {"a  b", {"a", " ", " b"}},
      {"x\n\ny", {"x", "\n", "\n", "y"}},
      {"end   ", {"end", "   "}},
      {"  \tz", {"  ", "\t", "z"}},
      {"I'LL don't", {"I", "'", "LL", " don", "'t"}},
      {"\xc2\xa1hola!", {"\xc2\xa1", "hola", "!"}},
      {"12abc3", {"12", "abc", "3"}},
      {"今日は、晴れ。", {"今日は", "、", "晴れ", "。"}},
      {"a\u3000b", {"a", "\u3000", "b"}},
      {" 'x", {" '", "x"}},
      // Ill-formed bytes are other characters and keep their bytes.
      {"a\xff\xfe b", {"a", "\xff\xfe", " b"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto words = split_gpt2_words(c.text);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), c.words) << c.text;
  }
  // Letter and number here are the broad Unicode classes, not just alphabets and decimal digits:
  // the long vowel mark and the kanji repeat mark must not cut a Japanese word, and a Roman
  // numeral counts as a number.
  EXPECT_EQ(classify_character(U'ー'), CharacterClass::letter);
  EXPECT_EQ(classify_character(U'々'), CharacterClass::letter);
  EXPECT_EQ(classify_character(U'１'), CharacterClass::number);
  EXPECT_EQ(classify_character(U'Ⅻ'), CharacterClass::number);
  EXPECT_EQ(classify_character(U'😀'), CharacterClass::other);
}

// A vocabulary of the bytes and "ab", "abc", " a" (ids 256, 257, 258).
BpeTokenizer small_tokenizer() {
  // A merge line separates its two tokens by one space, so a space inside a token has to appear in
  // its byte-level spelling.
  const std::string g = byte_spelling(' ');
  // The merges carry a version header and mixed line ends on purpose: a carriage return left on
  // the first line would make its second token "b\r". The added ids 259 and 260 continue after the
  // last ordinary id, 258.
  auto tokenizer = BpeTokenizer::from_files(byte_vocabulary_json({"ab", "abc", g + "a"}),
                                            "#version: 0.2\na b\r\nab c\n" + g + " a\n",
                                            R"({"<|endoftext|>": 259, "<|0.00|>": 260})");
  EXPECT_TRUE(tokenizer) << tokenizer.error();
  return std::move(*tokenizer);
}

TEST(BpeTokenizer, MergesByRankAndKeepsAddedTokensApart) {
  const BpeTokenizer tokenizer = small_tokenizer();
  EXPECT_EQ(tokenizer.vocab_size(), 261);
  // Merging stays inside a word. "abcab" becomes ab c ab by the first merge, then abc ab by the
  // second, hence 257 and 256; " a" is a word of its own and merges to 258.
  EXPECT_EQ(tokenizer.encode("abcab a"), (std::vector<int>{257, 256, 258}));
  EXPECT_EQ(tokenizer.encode("aab"), (std::vector<int>{'a', 256}));
  // Ordinary text: a special's spelling is not the special.
  EXPECT_EQ(tokenizer.encode("<|0.00|>").size(), 8u);
  EXPECT_EQ(tokenizer.id_of("<|0.00|>"), 260);
  EXPECT_EQ(tokenizer.id_of("ab"), 256);
  EXPECT_EQ(tokenizer.id_of("<|nope|>"), std::nullopt);
  EXPECT_TRUE(tokenizer.is_special(259));
  EXPECT_FALSE(tokenizer.is_special(256));
  // Ids outside the vocabulary, below or above, are answered with false rather than being an
  // error.
  EXPECT_FALSE(tokenizer.is_special(-1));
  EXPECT_FALSE(tokenizer.is_special(100000));
  const std::vector<int> ids = {257, 259, 258, 260};
  // Specials add nothing to decoded text: 259 and 260 vanish, leaving "abc" and " a".
  EXPECT_EQ(tokenizer.decode(ids), "abc a");
}

TEST(BpeTokenizer, DecoderHoldsSplitCharactersAndReplacesBrokenOnes) {
  const BpeTokenizer tokenizer = small_tokenizer();
  // 今 is E4 BB 8A; a special between its bytes does not break it.
  BpeTokenizer::Decoder decoder(tokenizer);
  EXPECT_EQ(decoder.push(0xe4), "");
  EXPECT_EQ(decoder.push(259), "");
  EXPECT_EQ(decoder.push(0xbb), "");
  EXPECT_EQ(decoder.push(0x8a), "今");
  // No UTF-8 character can contain 0xFF, so there is nothing to wait for and the replacement comes
  // at once.
  EXPECT_EQ(decoder.push(0xff), "\uFFFD");
  EXPECT_EQ(decoder.push(0xe4), "");
  // An "x" cannot continue the held E4, so the held byte turns into one replacement character and
  // the "x" follows in the same piece.
  EXPECT_EQ(decoder.push('x'), "\uFFFDx");
  EXPECT_EQ(decoder.push(0xf0), "");
  EXPECT_EQ(decoder.push(0x9f), "");
  // An id that does not exist yields nothing and leaves the held F0 9F alone; finish() then turns
  // the two bytes, one unfinished character, into a single replacement.
  EXPECT_EQ(decoder.push(-5), "");
  EXPECT_EQ(decoder.finish(), "\uFFFD");
  // finish() also clears what was held, so a second call has nothing left to give.
  EXPECT_EQ(decoder.finish(), "");
}

// Each input has one fault, so the message shows which check caught it. 4294967296 is 2^32, which
// would wrap to the valid id 0 if cut to 32 bits. In "a c" both halves are in the vocabulary, but
// the joined "ac" is not.
TEST(BpeTokenizer, RefusesFilesThatDoNotFit) {
  const std::string vocabulary = byte_vocabulary_json({"ab"});
  const struct {
    const char* what;
    Result<BpeTokenizer> made;
    const char* error;
  } cases[] = {
      {"vocab not JSON", BpeTokenizer::from_files("{", "", ""), "vocab.json is not valid JSON"},
      {"vocab a list", BpeTokenizer::from_files("[1]", "", ""), "not an object of token ids"},
      {"negative id", BpeTokenizer::from_files(R"({"a":-1})", "", ""), "no valid token id"},
      {"huge id", BpeTokenizer::from_files(R"({"a":4294967296})", "", ""), "no valid token id"},
      {"merge outside", BpeTokenizer::from_files(vocabulary, "a c\n", ""),
       "the merge \"a c\" names a token outside the vocabulary"},
      {"merge of three", BpeTokenizer::from_files(vocabulary, "a b c\n", ""),
       "not two tokens apart by one space"},
      {"added not an object", BpeTokenizer::from_files(vocabulary, "a b\n", "[]"),
       "added_tokens.json is not a JSON object"},
      {"tokenizer.json without model", BpeTokenizer::from_tokenizer_json("{}"),
       "no tokenizer model"},
      {"another model", BpeTokenizer::from_tokenizer_json(R"({"model":{"type":"Unigram"}})"),
       "holds a Unigram model"},
      {"merge of numbers",
       BpeTokenizer::from_tokenizer_json(R"({"model":{"vocab":{"a":0},"merges":[[1,2]]}})"),
       "neither"},
      {"added token without id",
       BpeTokenizer::from_tokenizer_json(
           R"({"model":{"vocab":{"a":0},"merges":[]},"added_tokens":[{"content":"<|x|>"}]})"),
       "without content and id"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.made) << c.what;
    EXPECT_NE(c.made.error().find(c.error), std::string::npos) << c.what << ": " << c.made.error();
  }
}

// The real whisper-tiny tokenizer against ids from the `tokenizers` library
// (tests/speech/reference/tokenizer_ids.py).
class WhisperTokenizer : public ::testing::Test {
 protected:
  static std::string read(const std::filesystem::path& path) {
    auto text = read_whole_file(path);
    EXPECT_TRUE(text) << text.error();
    // Falls back to empty text after recording the failure, because a fatal assertion cannot be
    // used in a function that returns a value.
    return text.value_or("");
  }
};

// The fourth text checks white space in detail: the two spaces before "a" become 220 (a lone
// space) and 257 (" a"), and the three at the end stay three times 220.
const struct {
  std::string text;
  std::vector<int> ids;
} kReferenceIds[] = {
    {"今日はとても良い天気ですね。",
     {43791, 3193, 2996, 4801, 33950, 1764, 6135, 25870, 14277, 1543}},
    {"東京特許許可局", {18413, 31375, 17682, 40914, 40914, 4429, 34703}},
    {"Voxtari 1.5で音声入力", {53, 78, 734, 3504, 502, 13, 20, 2474, 18034, 32045, 14028, 13486}},
    {" Hello, world! It's  a\ttest\n\n  ok   ",
     {2425, 11, 1002, 0, 467, 311, 220, 257, 197, 31636, 198, 198, 220, 3133, 220, 220, 220}},
    {"全角\u3000スペースと１２３、ｶﾀｶﾅ😀",
     {11319, 29389, 756, 222, 9550, 1047, 248, 3384, 9550,  3193, 171, 120,
      239,   171,   120, 240, 171,  120,  241, 1231, 171,   121,  114, 171,
      122,   222,   171, 121, 114,  171,  122, 227,  13125, 222}},
};

TEST_F(WhisperTokenizer, EncodesAsTheReferenceFromEitherFileSet) {
  VOXTARI_REQUIRE_WHISPER_TINY(folder);
  auto from_json = BpeTokenizer::from_tokenizer_json(read(folder / "tokenizer.json"));
  ASSERT_TRUE(from_json) << from_json.error();
  auto from_files = BpeTokenizer::from_files(
      read(folder / "vocab.json"), read(folder / "merges.txt"), read(folder / "added_tokens.json"));
  ASSERT_TRUE(from_files) << from_files.error();
  EXPECT_EQ(from_json->vocab_size(), 51865);
  EXPECT_EQ(from_files->vocab_size(), 51865);
  for (const auto& reference : kReferenceIds) {
    EXPECT_EQ(from_json->encode(reference.text), reference.ids) << reference.text;
    EXPECT_EQ(from_files->encode(reference.text), reference.ids) << reference.text;
    // Twice: the second time from the cache.
    EXPECT_EQ(from_json->encode(reference.text), reference.ids) << reference.text;
  }
  // Steps of 97 sample 535 ids; the last 16, from 50343 up, lie beyond the end-of-text id 50257.
  for (int id = 0; id < 51865; id += 97)
    EXPECT_EQ(from_json->is_special(id), from_files->is_special(id)) << id;
}

TEST_F(WhisperTokenizer, DecodesTokenByTokenAsAllAtOnce) {
  VOXTARI_REQUIRE_WHISPER_TINY(folder);
  auto tokenizer = BpeTokenizer::from_tokenizer_json(read(folder / "tokenizer.json"));
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  bool split_character_seen = false;
  for (const auto& reference : kReferenceIds) {
    EXPECT_EQ(tokenizer->decode(reference.ids), reference.text);
    BpeTokenizer::Decoder decoder(*tokenizer);
    std::string streamed;
    for (const int id : reference.ids) {
      const std::string piece = decoder.push(id);
      // Each piece must be valid by itself, since a caller may show it before the next token
      // arrives.
      EXPECT_TRUE(is_valid_utf8(piece)) << reference.text;
      // An empty piece from a token that does have bytes means the decoder is holding part of a
      // character.
      if (piece.empty() && !tokenizer->token_bytes(id).empty()) split_character_seen = true;
      streamed += piece;
    }
    streamed += decoder.finish();
    EXPECT_EQ(streamed, reference.text);
  }
  // The references must hold a character that a token boundary cuts.
  EXPECT_TRUE(split_character_seen);
}

TEST_F(WhisperTokenizer, FindsTheSpecialsTheGenerationConfigNames) {
  VOXTARI_REQUIRE_WHISPER_TINY(folder);
  auto tokenizer = BpeTokenizer::from_tokenizer_json(read(folder / "tokenizer.json"));
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  auto generation = parse_generation_config(read(folder / "generation_config.json"));
  ASSERT_TRUE(generation) << generation.error();
  // The tokenizer and the generation config come from separate files, and decoding mixes ids from
  // both, so they have to agree.
  EXPECT_EQ(tokenizer->id_of("<|startoftranscript|>"), generation->decoder_start_token_id);
  EXPECT_EQ(tokenizer->id_of("<|ja|>"), generation->lang_to_id.at("<|ja|>"));
  EXPECT_EQ(tokenizer->id_of("<|transcribe|>"), generation->task_to_id.at("transcribe"));
  EXPECT_EQ(tokenizer->id_of("<|notimestamps|>"), generation->no_timestamps_token_id);
  EXPECT_EQ(tokenizer->id_of("<|endoftext|>"), generation->eos_token_id);
  for (const char* special : {"<|startoftranscript|>", "<|ja|>", "<|notimestamps|>", "<|0.00|>"})
    EXPECT_TRUE(tokenizer->is_special(*tokenizer->id_of(special))) << special;
  // The four prompt tokens and the closing end-of-text drop out; 18413 and 31375 are the same two
  // ids that open the second reference text.
  EXPECT_EQ(tokenizer->decode(std::vector<int>{50258, 50266, 50359, 50363, 18413, 31375, 50257}),
            "東京");
}

}  // namespace
