#include "speech/whisper_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

#include "engine_fixtures.h"
#include "speech/log_mel.h"
#include "speech/whisper_decoder.h"
#include "speech/whisper_encoder.h"
#include "speech/whisper_model_files.h"
#include "speech/whisper_weights.h"

namespace voxtari::speech {
namespace {

// Greedy tokens of transformers' generate() for each clip (language ja,
// transcribe, no timestamps), the prefix and <|endoftext|> left out.
std::vector<int> reference_tokens(const std::string& clip) {
  const auto json = nlohmann::json::parse(file_bytes(test_data("reference_tiny.json")));
  return json.at(clip).at("tokens").get<std::vector<int>>();
}

class WhisperTiny : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (whisper_tiny_folder().empty()) return;
    auto loaded = WhisperEngine::load(whisper_tiny_folder(), {.min_context_seconds = 30.0, .threads = 0});
    ASSERT_TRUE(loaded) << loaded.error();
    full_context_ = std::move(*loaded).release();
    loaded = WhisperEngine::load(whisper_tiny_folder());
    ASSERT_TRUE(loaded) << loaded.error();
    default_context_ = std::move(*loaded).release();
  }
  static void TearDownTestSuite() {
    delete full_context_;
    delete default_context_;
  }
  void SetUp() override { SKIP_WITHOUT_WHISPER_TINY(); }

  static inline WhisperEngine* full_context_ = nullptr;     // Whisper's own 30 s
  static inline WhisperEngine* default_context_ = nullptr;  // the utterance, 10 s at least
};

// With the full 30 s context the engine computes what transformers does.
TEST_F(WhisperTiny, GreedyTokensEqualTheReference) {
  for (const char* clip : {"a", "b"}) {
    SCOPED_TRACE(clip);
    auto transcript = full_context_->transcribe(read_wav(test_data(std::string(clip) + ".wav")), {});
    ASSERT_TRUE(transcript) << transcript.error();
    EXPECT_EQ(transcript->tokens, reference_tokens(clip));
    EXPECT_FALSE(transcript->text.empty());
    EXPECT_LT(transcript->no_speech_probability, 0.6f);
  }
}

// The logits after the prefix, before any rule touches them: a tolerance
// well above float rounding through four layers, well below what a wrong
// weight, norm or mask does (whole units).
TEST_F(WhisperTiny, FirstStepLogitsAreWithinToleranceOfTheReference) {
  auto files = load_whisper_model_files(whisper_tiny_folder());
  ASSERT_TRUE(files) << files.error();
  auto weights = load_whisper_weights(files->config, files->weights);
  ASSERT_TRUE(weights) << weights.error();
  const auto mel = LogMel::create(files->config.num_mel_bins);
  ASSERT_TRUE(mel);
  for (const char* clip : {"a", "b"}) {
    SCOPED_TRACE(clip);
    const std::vector<float> features =
        mel->compute(read_wav(test_data(std::string(clip) + ".wav")), 3000);
    const std::vector<float> audio = encode_audio(*weights, features.data(), 3000);
    WhisperDecoder decoder(*weights, audio, 1500);
    const int prefix[] = {50258, 50266, 50359, 50363};
    const int last[] = {3};
    const std::vector<float> logits = decoder.feed(prefix, last);
    const std::vector<float> reference =
        read_floats(test_data(std::string(clip) + ".tiny_logits.f32"));
    ASSERT_EQ(logits.size(), reference.size());
    float worst = 0;
    for (size_t i = 0; i < logits.size(); ++i)
      worst = std::max(worst, std::abs(logits[i] - reference[i]));
    EXPECT_LT(worst, 2e-3f);
  }
}

// The utterance's own context (the default) must still read the clips;
// it may choose other tokens than the 30 s reference, so the text only
// has to be there.
TEST_F(WhisperTiny, TheCutContextStillTranscribesSpeech) {
  auto transcript = default_context_->transcribe(read_wav(test_data("a.wav")), {});
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_FALSE(transcript->text.empty());
}

TEST_F(WhisperTiny, SilenceAndFaintNoiseGiveNoText) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 1e-4f);
  std::vector<float> faint(16000 * 3);
  for (float& s : faint) s = noise(random);
  const std::vector<std::pair<const char*, std::vector<float>>> cases = {
      {"digital silence, 3 s", std::vector<float>(16000 * 3, 0.0f)},
      {"faint noise, 3 s", faint},
      {"digital silence, 0.1 s", std::vector<float>(1600, 0.0f)},
      {"nothing at all", {}},
  };
  for (const auto& [name, samples] : cases) {
    SCOPED_TRACE(name);
    auto transcript = default_context_->transcribe(samples, {});
    ASSERT_TRUE(transcript) << transcript.error();
    EXPECT_EQ(transcript->text, "");
  }
}

// 40 s: two stretches of speech in faint noise with a silent gap just
// before 30 s. The engine cuts in the gap and joins the two texts, which
// are what each stretch gives alone.
TEST_F(WhisperTiny, ALongRecordingIsCutAtItsPauseAndTheTextsJoined) {
  const std::vector<float> a = read_wav(test_data("a.wav")), b = read_wav(test_data("b.wav"));
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 1e-3f);
  auto stretch = [&](size_t length, const std::vector<float>& first,
                     const std::vector<float>& second) {
    std::vector<float> out(length);
    for (float& s : out) s = noise(random);
    std::copy(first.begin(), first.end(), out.begin() + 8000);
    std::copy(second.begin(), second.end(), out.begin() + 8000 + first.size() + 8000);
    return out;
  };
  const std::vector<float> one = stretch(16000 * 28, a, b);
  const std::vector<float> two = stretch(16000 * 11, b, a);
  std::vector<float> whole = one;
  whole.insert(whole.end(), 16000, 0.0f);  // the pause: 1 s of digital silence
  whole.insert(whole.end(), two.begin(), two.end());
  ASSERT_EQ(whole.size(), 16000u * 40);

  std::vector<float> first_window(whole.begin(), whole.begin() + 16000 * 29);
  std::vector<float> second_window(whole.begin() + 16000 * 29, whole.end());
  auto whole_text = default_context_->transcribe(whole, {});
  auto first_text = default_context_->transcribe(first_window, {});
  auto second_text = default_context_->transcribe(second_window, {});
  ASSERT_TRUE(whole_text && first_text && second_text);
  EXPECT_FALSE(first_text->text.empty());
  EXPECT_FALSE(second_text->text.empty());
  EXPECT_EQ(whole_text->text, first_text->text + second_text->text);
}

TEST_F(WhisperTiny, APromptIsAcceptedAndAnUnknownLanguageRefused) {
  auto transcript = default_context_->transcribe(read_wav(test_data("b.wav")),
                                                 {.language = "ja", .prompt = "田中さん、転送"});
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_FALSE(transcript->text.empty());
  auto refused = default_context_->transcribe(read_wav(test_data("b.wav")), {.language = "xx", .prompt = ""});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("\"xx\""), std::string::npos) << refused.error();
}

TEST(WhisperEngineLoad, ACorruptModelFolderGivesOneClearError) {
  SKIP_WITHOUT_WHISPER_TINY();
  const auto folder = std::filesystem::temp_directory_path() /
                      ("voxtari-corrupt-model-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(whisper_tiny_folder())) {
    if (entry.path().filename() == "model.safetensors") continue;
    std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
  }
  // The weights cut short, as an interrupted copy leaves them.
  const std::string weights = file_bytes(whisper_tiny_folder() / "model.safetensors");
  std::ofstream(folder / "model.safetensors", std::ios::binary)
      .write(weights.data(), static_cast<std::streamsize>(weights.size() / 2));
  auto engine = WhisperEngine::load(folder);
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(engine);
  EXPECT_NE(engine.error().find("model.safetensors"), std::string::npos) << engine.error();
  EXPECT_EQ(engine.error().find('\n'), std::string::npos) << engine.error();
}

}  // namespace
}  // namespace voxtari::speech
