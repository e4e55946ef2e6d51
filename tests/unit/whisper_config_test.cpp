/*
 * Checks the parsing of a model's config.json and generation_config.json from strings, without
 * touching the disk. Each parser is first given a complete text whose values are read back, then
 * copies with one thing altered, each of which must be refused with an error that names the fault.
 * The altered copies come from regex replacement on the complete text, so a change to that text
 * can stop a pattern from matching.
 */
#include "speech/whisper_config.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace voxtari::speech;

// whisper-tiny's config.json, cut to the fields that matter.
const std::string kTinyConfig = R"({
  "activation_function": "gelu", "architectures": ["WhisperForConditionalGeneration"],
  "d_model": 384, "decoder_attention_heads": 6, "decoder_ffn_dim": 1536, "decoder_layers": 4,
  "encoder_attention_heads": 6, "encoder_ffn_dim": 1536, "encoder_layers": 4,
  "max_source_positions": 1500, "max_target_positions": 448, "model_type": "whisper",
  "num_mel_bins": 80, "scale_embedding": false, "vocab_size": 51865, "torch_dtype": "float32"})";

// Replaces every match, so a pattern has to be specific enough to hit one field. Brackets, braces
// and bars need escaping when meant literally. Without a match the text comes back unchanged and
// still parses, which makes a refusal case fail rather than pass unnoticed.
std::string with(const std::string& json, const std::string& pattern, const std::string& by) {
  return std::regex_replace(json, std::regex(pattern), by);
}

TEST(WhisperConfig, ReadsTheSizes) {
  auto config = parse_whisper_config(kTinyConfig);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->num_mel_bins, 80);
  EXPECT_EQ(config->d_model, 384);
  EXPECT_EQ(config->encoder_layers, 4);
  EXPECT_EQ(config->decoder_attention_heads, 6);
  EXPECT_EQ(config->encoder_ffn_dim, 1536);
  EXPECT_EQ(config->max_source_positions, 1500);
  EXPECT_EQ(config->max_target_positions, 448);
  EXPECT_EQ(config->vocab_size, 51865);
  EXPECT_EQ(config->activation_function, "gelu");
  EXPECT_FALSE(config->scale_embedding);

  // The first replacement removes activation_function, which then defaults to "gelu". The second
  // turns the text's single false, that of scale_embedding, into true, to show that the value is
  // read and not just assumed.
  auto defaults = parse_whisper_config(
      with(with(kTinyConfig, R"("activation_function": "gelu",)", ""), "false", "true"));
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->activation_function, "gelu");
  EXPECT_TRUE(defaults->scale_embedding);
}

TEST(WhisperConfig, RefusesOtherModelsAndBrokenSizes) {
  // error is a part of the expected message, not the whole. Among the sizes, 0 layers falls below
  // the minimum of 1, 99999999999 does not fit a 32-bit integer, and 5 heads do not divide a
  // d_model of 384 (76.8 each). A quoted 384 and a 0 in place of false show that types are not
  // converted.
  const struct {
    std::string json;
    const char* error;
  } cases[] = {
      {"{", "config.json is not valid JSON"},
      {"[]", "not a JSON object"},
      {with(kTinyConfig, "\"whisper\"", "\"wav2vec2\""), "of model type \"wav2vec2\", not"},
      {with(kTinyConfig, R"("model_type": "whisper",)", ""), "names no model_type"},
      {with(kTinyConfig, "WhisperForConditionalGeneration", "WhisperForAudioClassification"),
       "architectures without WhisperForConditionalGeneration"},
      {with(kTinyConfig, R"("d_model": 384,)", ""), "has no \"d_model\""},
      {with(kTinyConfig, "384", "\"384\""), "\"d_model\" that is not an integer"},
      {with(kTinyConfig, "\"encoder_layers\": 4", "\"encoder_layers\": 0"),
       "\"encoder_layers\" that is not an integer from 1"},
      {with(kTinyConfig, "51865", "99999999999"), "\"vocab_size\" that is not an integer"},
      {with(kTinyConfig, "\"decoder_attention_heads\": 6", "\"decoder_attention_heads\": 5"),
       "which its attention heads do not divide"},
      {with(kTinyConfig, "false", "0"), "\"scale_embedding\" that is not true or false"},
  };
  for (const auto& c : cases) {
    const auto config = parse_whisper_config(c.json);
    ASSERT_FALSE(config) << c.json;
    EXPECT_NE(config.error().find(c.error), std::string::npos) << config.error();
  }
}

// This text has no no_speech_token_id, and its forced_decoder_ids holds a null, which must not
// make the parser refuse it.
const std::string kGeneration = R"({
  "begin_suppress_tokens": [220, 50257], "decoder_start_token_id": 50258, "eos_token_id": 50257,
  "lang_to_id": {"<|en|>": 50259, "<|ja|>": 50266}, "no_timestamps_token_id": 50363,
  "prev_sot_token_id": 50361, "suppress_tokens": [1, 2, 50362],
  "task_to_id": {"transcribe": 50359, "translate": 50358}, "forced_decoder_ids": [[1, null]]})";

TEST(GenerationConfig, ReadsTheIds) {
  auto config = parse_generation_config(kGeneration);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->decoder_start_token_id, 50258);
  EXPECT_EQ(config->eos_token_id, 50257);
  EXPECT_EQ(config->no_timestamps_token_id, 50363);
  EXPECT_EQ(config->lang_to_id.at("<|ja|>"), 50266);
  EXPECT_EQ(config->task_to_id.at("transcribe"), 50359);
  EXPECT_EQ(config->suppress_tokens, (std::vector<int>{1, 2, 50362}));
  EXPECT_EQ(config->begin_suppress_tokens, (std::vector<int>{220, 50257}));
  EXPECT_EQ(config->prev_sot_token_id, 50361);
  // An absent optional id stays empty instead of becoming 0, which would itself be a valid token
  // id.
  EXPECT_EQ(config->no_speech_token_id, std::nullopt);

  // The maps, the suppress lists and prev_sot_token_id may all be missing: the containers come out
  // empty and the id unset.
  auto bare = parse_generation_config(
      R"({"decoder_start_token_id": 1, "eos_token_id": 2, "no_timestamps_token_id": 3,
          "no_speech_token_id": 4})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->lang_to_id.empty());
  EXPECT_TRUE(bare->suppress_tokens.empty());
  EXPECT_EQ(bare->prev_sot_token_id, std::nullopt);
  EXPECT_EQ(bare->no_speech_token_id, 4);
}

TEST(GenerationConfig, RefusesFieldsOfTheWrongType) {
  // Wrong entries inside lists and maps are refused too, not skipped. The "<|en|>" case swaps the
  // opening brace of lang_to_id for a bracket, which leaves a key and colon inside an array and so
  // breaks the JSON itself.
  const struct {
    std::string json;
    const char* error;
  } cases[] = {
      {"nul", "generation_config.json is not valid JSON"},
      {with(kGeneration, R"("eos_token_id": 50257,)", ""), "has no \"eos_token_id\""},
      {with(kGeneration, "50363", "-1"), "\"no_timestamps_token_id\" that is not an integer"},
      {with(kGeneration, R"(\[1, 2, 50362\])", "[1, \"2\"]"),
       "an entry of \"suppress_tokens\" that is not a token id"},
      {with(kGeneration, R"(\{"<\|en\|>": 50259, )", "["), "not valid JSON"},
      {with(kGeneration, "50266", "1.5"), "\"lang_to_id\" entry \"<|ja|>\""},
      {with(kGeneration, "50361", "true"), "\"prev_sot_token_id\""},
      {with(kGeneration, R"(\{"transcribe": 50359, "translate": 50358\})", "[50359]"),
       "\"task_to_id\" that is not an object of token ids"},
  };
  for (const auto& c : cases) {
    // The error is looked at only after the assertion, since a result that holds a config has no
    // error to read.
    const auto config = parse_generation_config(c.json);
    ASSERT_FALSE(config) << c.json;
    EXPECT_NE(config.error().find(c.error), std::string::npos) << config.error();
  }
}

}  // namespace
