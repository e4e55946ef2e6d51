/*
 * Loads whole model folders from disk and checks that config, generation ids, tokenizer and
 * weights are read and agree with each other. The fixture writes a tiny but complete model into a
 * scratch folder; a test then alters its tensor list or its files, writes the weights and loads
 * the folder. Failures must name the file or tensor at fault. The last test loads a real
 * whisper-tiny folder.
 */
#include "speech/whisper_model_files.h"

#include <gtest/gtest.h>

#include <regex>

#include "speech_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace voxtari::speech;
using fixtures::FixtureTensor;
using fixtures::ScratchFolder;

// A model of the real layout at toy sizes: d_model 4, one layer each way,
// the 256 byte tokens and a few specials in a vocabulary of 264.
const std::string kConfig = R"({"model_type": "whisper",
  "architectures": ["WhisperForConditionalGeneration"], "d_model": 4, "num_mel_bins": 2,
  "encoder_layers": 1, "encoder_attention_heads": 2, "encoder_ffn_dim": 8, "decoder_layers": 1,
  "decoder_attention_heads": 2, "decoder_ffn_dim": 8, "max_source_positions": 3,
  "max_target_positions": 5, "vocab_size": 264})";
// Leaves out no_speech_token_id and prev_sot_token_id on purpose: the loader has to find them
// among the added tokens.
const std::string kGeneration = R"({"decoder_start_token_id": 257, "eos_token_id": 256,
  "no_timestamps_token_id": 261, "lang_to_id": {"<|ja|>": 258}, "task_to_id": {"transcribe": 259},
  "suppress_tokens": [1, 2], "begin_suppress_tokens": [220, 256]})";
// The ids go on from the 256 byte tokens without a gap, 256 to 263, which gives the 264 tokens
// that vocab_size promises.
const std::string kAddedTokens = R"({"<|endoftext|>": 256, "<|startoftranscript|>": 257,
  "<|ja|>": 258, "<|transcribe|>": 259, "<|startofprev|>": 260, "<|notimestamps|>": 261,
  "<|nocaptions|>": 262, "<|0.00|>": 263})";

// Takes names and shapes from the loader's own list, so the result is complete for any config. It
// cannot show that the list itself is right; the literal count and shapes in the tests below do
// that.
std::vector<FixtureTensor> all_tensors(const WhisperConfig& config) {
  std::vector<FixtureTensor> tensors;
  for (const ExpectedTensor& tensor : expected_whisper_tensors(config))
    tensors.push_back({tensor.name, "F32", tensor.shape});
  return tensors;
}

// Tests change tensors or files after SetUp, and the weights are written last so that they include
// those changes.
class WhisperModelFolder : public ::testing::Test {
 protected:
  // Writes everything but the weights. It also resets tensors, so it can be called again within a
  // test to undo earlier changes.
  void SetUp() override {
    folder.write("config.json", kConfig);
    folder.write("generation_config.json", kGeneration);
    folder.write("vocab.json", fixtures::byte_vocabulary_json());
    folder.write("merges.txt", "#version: 0.2\n");
    folder.write("added_tokens.json", kAddedTokens);
    config = *parse_whisper_config(kConfig);
    tensors = all_tensors(config);
  }
  void write_weights() { folder.write("model.safetensors", fixtures::safetensors_of(tensors)); }
  // Writes the weights itself, so a caller only has to prepare tensors or other files. A failed
  // ASSERT here leaves this helper, not the calling test.
  void expect_failure(const std::string& error) {
    write_weights();
    const auto loaded = load_whisper_model_files(folder.path());
    ASSERT_FALSE(loaded) << "expected: " << error;
    EXPECT_NE(loaded.error().find(error), std::string::npos) << loaded.error();
  }

  ScratchFolder folder{"whisper-model"};
  WhisperConfig config;
  std::vector<FixtureTensor> tensors;
};

TEST_F(WhisperModelFolder, LoadsACompleteFolderAndFillsInTheSpecials) {
  // An output projection is optional: the expected list does not have it, yet it is accepted and
  // kept when its shape fits. BF16 also shows that a tensor need not be F32.
  tensors.push_back({"proj_out.weight", "BF16", {264, 4}});
  write_weights();
  auto loaded = load_whisper_model_files(folder.path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->config.d_model, 4);
  // Neither id is in the generation config; 262 is the id of "<|nocaptions|>" and 260 that of
  // "<|startofprev|>" in the added tokens.
  EXPECT_EQ(loaded->generation.no_speech_token_id, 262);
  EXPECT_EQ(loaded->generation.prev_sot_token_id, 260);
  EXPECT_EQ(loaded->tokenizer.vocab_size(), 264);
  EXPECT_EQ(loaded->weights.size(), tensors.size());
  // The stem and positions (5), a layer (15), the norm (2); the embeddings
  // (2), a layer with cross-attention (24), the norm (2).
  EXPECT_EQ(expected_whisper_tensors(config).size(), 5u + 15 + 2 + 2 + 24 + 2);
  // With a d_model of 4, element 7 is the last value of the second row, so the lookup and the
  // offset into the data are both checked.
  const Tensor* row = loaded->weights.find("model.decoder.embed_tokens.weight");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(element_as_float(*row, 7), 7.25f);
}

TEST_F(WhisperModelFolder, TokenizerJsonIsPreferred) {
  // A tokenizer.json whose vocabulary is too large shows it was the one read.
  folder.write("tokenizer.json", R"({"model": {"vocab": {"a": 300}, "merges": []}})");
  // The count is the highest id plus one: the single entry with id 300 makes 301. The valid
  // vocab.json and merges.txt are still in the folder and would have loaded.
  expect_failure("the tokenizer has 301 tokens, the model only 264");
}

TEST_F(WhisperModelFolder, NamesTheMissingTensor) {
  std::erase_if(tensors, [](const FixtureTensor& tensor) {
    return tensor.name == "model.decoder.layers.0.fc1.weight";
  });
  expect_failure(
      "model.safetensors: the weights lack tensor \"model.decoder.layers.0.fc1.weight\"");
}

TEST_F(WhisperModelFolder, NamesTheShapeExpectedAndFound) {
  for (FixtureTensor& tensor : tensors)
    if (tensor.name == "model.encoder.conv1.weight") tensor.shape = {4, 3, 3};
  // The expected shape follows from the config: d_model 4 by num_mel_bins 2, with a kernel width
  // of 3.
  expect_failure(
      "tensor \"model.encoder.conv1.weight\" has shape [4, 3, 3], but the config asks for [4, 2, "
      "3]");
}

TEST_F(WhisperModelFolder, ChecksAnOutputProjectionWhenThereIsOne) {
  // The right shape transposed. Both hold 1056 elements, so comparing sizes alone would let it
  // through.
  tensors.push_back({"proj_out.weight", "F32", {4, 264}});
  expect_failure("tensor \"proj_out.weight\" has shape [4, 264], but the config asks for [264, 4]");
}

TEST_F(WhisperModelFolder, RefusesAnUnsupportedType) {
  // Only the type changes; name and shape still fit, so the refusal can come from nothing else.
  tensors.front().dtype = "I32";
  expect_failure("has dtype I32, which is not supported");
}

TEST_F(WhisperModelFolder, NamesTheFileOfEachFault) {
  // Each case spoils one file of a folder that is otherwise complete. Token 264 is the first id
  // outside a vocabulary of 264, whose ids run from 0 to 263. Removing merges.txt alone is enough
  // to lose the tokenizer, since vocab.json is of use only together with it.
  const struct {
    const char* file;
    std::string content;  // empty: removed
    std::string error;
  } cases[] = {
      {"config.json", "", "config.json: the model folder has no such file"},
      {"config.json", std::regex_replace(kConfig, std::regex("\"whisper\""), "\"bert\""),
       "config.json: config.json is of model type \"bert\""},
      {"generation_config.json", "", "generation_config.json: the model folder has no such file"},
      {"generation_config.json", std::regex_replace(kGeneration, std::regex("261"), "264"),
       "generation_config.json: no_timestamps_token_id is token 264, outside the vocabulary"},
      {"merges.txt", "", "no tokenizer.json, nor vocab.json and merges.txt"},
      {"vocab.json", "{\"a\": -3}", "vocab.json: vocabulary entry \"a\" has no valid token id"},
      {"model.safetensors", "", "model.safetensors: the model folder has no such file"},
  };
  for (const auto& c : cases) {
    // Puts back the files that the previous case removed or changed; without this the faults would
    // pile up and the wrong file could be named.
    SetUp();
    write_weights();
    const fs::path path = folder.path() / c.file;
    if (c.content.empty())
      fs::remove(path);
    else
      folder.write(c.file, c.content);
    const auto loaded = load_whisper_model_files(folder.path());
    ASSERT_FALSE(loaded) << c.error;
    EXPECT_NE(loaded.error().find(c.error), std::string::npos) << loaded.error();
    // The message has to give the folder as well as the file name.
    EXPECT_NE(loaded.error().find(folder.path().string()), std::string::npos) << loaded.error();
  }
  EXPECT_FALSE(load_whisper_model_files(folder.path() / "nowhere"));
}

TEST(WhisperTinyFolder, LoadsWithEveryTensor) {
  VOXTARI_REQUIRE_WHISPER_TINY(folder);
  auto loaded = load_whisper_model_files(folder);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->config.d_model, 384);
  EXPECT_EQ(loaded->config.encoder_layers, 4);
  // Equal counts mean that this folder holds no tensors beyond the expected ones, so no separate
  // output projection.
  EXPECT_EQ(loaded->weights.size(), expected_whisper_tensors(loaded->config).size());
  EXPECT_EQ(loaded->generation.lang_to_id.at("<|ja|>"), 50266);
  EXPECT_EQ(loaded->generation.no_speech_token_id, 50362);
  // The same id as in lang_to_id above, read from the tokenizer's files this time: the two sources
  // must agree.
  EXPECT_EQ(loaded->tokenizer.id_of("<|ja|>"), 50266);
  const Tensor* embedding = loaded->weights.find("model.decoder.embed_tokens.weight");
  ASSERT_NE(embedding, nullptr);
  EXPECT_EQ(embedding->type, TensorType::f32);
  // One row for each token of the vocabulary, each d_model wide.
  EXPECT_EQ(embedding->shape, (std::vector<int64_t>{51865, 384}));
}

}  // namespace
