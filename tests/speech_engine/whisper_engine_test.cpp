#include "speech/whisper_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "engine_fixtures.h"
#include "speech/audio_windows.h"
#include "speech/greedy_decoding.h"
#include "speech/log_mel.h"
#include "speech/matmul.h"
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
    auto loaded = WhisperEngine::load(whisper_tiny_folder(), {.min_context_seconds = 30.0,
                                                              .threads = 0,
                                                              .narrow_decoder = false,
                                                              .narrow_encoder = false});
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

// The model's pieces as the engine chains them, over Whisper's own 30 s
// context, which is what the reference was computed with: in float as
// loaded, and with the weights the engine narrows by default.
struct TinyPieces {
  WhisperModelFiles files;
  WhisperWeights weights;
  LogMel log_mel;

  std::vector<float> encode(const std::string& clip) const {
    const std::vector<float> features = log_mel.compute(read_wav(test_data(clip + ".wav")), 3000);
    return encode_audio(weights, features.data(), 3000);
  }
  DecodingTokens tokens() const {
    const GenerationConfig& g = files.generation;
    return {.start_of_transcript = g.decoder_start_token_id,
            .language = g.lang_to_id.at("<|ja|>"),
            .transcribe = g.task_to_id.at("transcribe"),
            .no_timestamps = g.no_timestamps_token_id,
            .end_of_text = g.eos_token_id,
            .start_of_previous = g.prev_sot_token_id,
            .no_speech = g.no_speech_token_id,
            .suppress = g.suppress_tokens,
            .begin_suppress = g.begin_suppress_tokens};
  }
};

struct Precision {
  const char* name;
  bool narrow;
  float logit_tolerance;  // the largest difference over the whole vocabulary
};
// Float: rounding through the layers only (3e-5 measured), far below what a
// wrong weight, norm or mask does (whole units). Narrow: bfloat16 weights
// (and, where the CPU multiplies bfloat16, the encoder's activations) move
// the logits by up to 0.3 (measured on AVX-512 BF16) without changing the
// greedy choice on these clips.
const Precision precisions[] = {{"float", false, 1e-3f}, {"bfloat16", true, 0.5f}};

const TinyPieces& tiny_pieces(bool narrow) {
  auto load = [](bool narrow) {
    auto files = load_whisper_model_files(whisper_tiny_folder());
    EXPECT_TRUE(files) << files.error();
    auto weights = load_whisper_weights(files->config, files->weights);
    EXPECT_TRUE(weights) << weights.error();
    if (narrow) {
      narrow_decoder_weights(*weights);
      if (bf16_gemm_is_fast()) narrow_encoder_weights(*weights);
    }
    return TinyPieces{std::move(*files), std::move(*weights),
                      *LogMel::create(files->config.num_mel_bins)};
  };
  static const TinyPieces wide = load(false), narrow_pieces = load(true);
  return narrow ? narrow_pieces : wide;
}

TEST_F(WhisperTiny, GreedyTokensEqualTheReference) {
  for (const Precision& precision : precisions) {
    const TinyPieces& pieces = tiny_pieces(precision.narrow);
    for (const char* clip : {"a", "b"}) {
      SCOPED_TRACE(std::string(precision.name) + ", clip " + clip);
      const std::vector<float> audio = pieces.encode(clip);
      WhisperDecoder decoder(pieces.weights, audio, 1500);
      const WindowDecoding decoding = decode_window(decoder, pieces.tokens(), {}, 448, 0.0f, 1);
      EXPECT_EQ(decoding.tokens, reference_tokens(clip));
      EXPECT_TRUE(decoding.reached_end);
      EXPECT_LT(decoding.no_speech_probability, 0.6f);
    }
  }
}

// The logits after the prefix, before any rule touches them.
TEST_F(WhisperTiny, FirstStepLogitsAreWithinToleranceOfTheReference) {
  for (const Precision& precision : precisions) {
    const TinyPieces& pieces = tiny_pieces(precision.narrow);
    for (const char* clip : {"a", "b"}) {
      SCOPED_TRACE(std::string(precision.name) + ", clip " + clip);
      const std::vector<float> audio = pieces.encode(clip);
      WhisperDecoder decoder(pieces.weights, audio, 1500);
      const int prefix[] = {50258, 50266, 50359, 50363};
      const int last[] = {3};
      const std::vector<float> logits = decoder.feed(prefix, last);
      const std::vector<float> reference =
          read_floats(test_data(std::string(clip) + ".tiny_logits.f32"));
      ASSERT_EQ(logits.size(), reference.size());
      float worst = 0;
      for (size_t i = 0; i < logits.size(); ++i)
        worst = std::max(worst, std::abs(logits[i] - reference[i]));
      EXPECT_LT(worst, precision.logit_tolerance);
      std::printf("%s, clip %s: largest logit difference %.5f\n", precision.name, clip, worst);
    }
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

// Whisper's own rule (no-speech probability above 0.6 with an improbable
// text) lets tiny's confident "ご視聴ありがとうございました" through on all
// of these; the level check before the model keeps them empty.
TEST_F(WhisperTiny, SilenceAndFaintNoiseGiveNoText) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 1e-4f);
  std::vector<float> faint(16000 * 3);
  for (float& s : faint) s = noise(random);
  const std::vector<std::pair<const char*, std::vector<float>>> cases = {
      {"digital silence, 3 s", std::vector<float>(16000 * 3, 0.0f)},
      {"noise at -80 dBFS, 3 s", faint},
      {"digital silence, 0.1 s", std::vector<float>(1600, 0.0f)},
      {"nothing at all", {}},
  };
  for (const auto& [name, samples] : cases) {
    SCOPED_TRACE(name);
    auto transcript = default_context_->transcribe(samples, {});
    ASSERT_TRUE(transcript) << transcript.error();
    EXPECT_EQ(transcript->text, "");
    EXPECT_GT(transcript->no_speech_probability, 0.6f);
  }
}

// 40 s: two stretches of speech in faint noise with a second of silence
// just before 30 s. The engine cuts in that pause and joins the two texts,
// which are what each part gives alone.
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

  const auto windows = split_at_pauses(whole, 16000 * 30, 16000 * 5);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_GE(windows[0].end, 16000u * 28);
  EXPECT_LE(windows[0].end, 16000u * 29);
  const std::span<const float> all(whole);
  auto whole_text = default_context_->transcribe(whole, {});
  auto first_text = default_context_->transcribe(all.subspan(0, windows[0].end), {});
  auto second_text = default_context_->transcribe(all.subspan(windows[1].begin), {});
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
  auto refused =
      default_context_->transcribe(read_wav(test_data("b.wav")), {.language = "xx", .prompt = ""});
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
