#include "speech/whisper_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "engine_fixtures.h"
#include "speech/audio_windows.h"
#include "speech/decoder_prompt.h"
#include "speech/greedy_decoding.h"
#include "speech/log_mel.h"
#include "speech/matmul.h"
#include "speech/whisper_decoder.h"
#include "speech/whisper_encoder.h"
#include "speech/whisper_model_files.h"
#include "speech/whisper_weights.h"
#include "tests/speech/cer.h"

namespace voxtari::speech {
namespace {

nlohmann::json reference(const std::string& model, const std::string& clip) {
  return nlohmann::json::parse(file_bytes(speech_set("reference/" + model + "/" + clip + ".json")));
}

std::vector<float> spoken(const std::string& clip) {
  return read_wav(speech_set("clips/" + clip + ".wav"));
}

// A model's pieces as the engine chains them, over Whisper's own 30 s
// context, which is what the references were computed with: in float as
// loaded, or with the weights the engine narrows by default.
struct Pieces {
  WhisperModelFiles files;
  WhisperWeights weights;
  LogMel log_mel;

  static Pieces load(const std::filesystem::path& folder, WeightType decoder_weights) {
    set_matmul_threads(2);
    auto files = load_whisper_model_files(folder);
    EXPECT_TRUE(files) << files.error();
    auto weights = load_whisper_weights(files->config, files->weights);
    EXPECT_TRUE(weights) << weights.error();
    if (decoder_weights != WeightType::float32) {
      narrow_decoder_weights(*weights, decoder_weights);
      if (bf16_gemm_is_fast()) narrow_encoder_weights(*weights);
    }
    const int bins = files->config.num_mel_bins;
    return {std::move(*files), std::move(*weights), *LogMel::create(bins)};
  }

  std::vector<float> encode(std::span<const float> samples) const {
    const std::vector<float> features = log_mel.compute(samples, 3000);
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
  WindowDecoding greedy(std::span<const float> samples) const {
    const std::vector<float> audio = encode(samples);
    WhisperDecoder decoder(weights, audio, 1500);
    return decode_window(decoder, tokens(), {}, 448, 0.0f, 1);
  }
  std::vector<int> prefix(const std::string& prompt_text) const {
    return decoder_prefix(tokens(), prompt_tokens(files.tokenizer, prompt_text),
                          weights.config.max_target_positions);
  }
};

struct Precision {
  const char* name;
  WeightType decoder_weights;
  float logit_tolerance;      // the largest difference over the logits compared
  float no_speech_tolerance;  // of the no-speech probability
  double clip_error_rate;     // narrow: the most a clip's text may differ from the reference's
  bool narrow() const { return decoder_weights != WeightType::float32; }
};
// Float: rounding through the layers only (3e-5 measured), far below what a
// wrong weight, norm or mask does (whole units). Narrow: bfloat16 weights
// (and, where the CPU multiplies bfloat16, the encoder's activations) move
// the logits by up to 0.3 (measured on AVX-512 BF16) without changing a
// greedy choice on these clips; 8-bit weights by up to 0.8, which changes
// a word of whisper-tiny's on one clip (CER 0.23), whose own reading of these
// clips is 0.2 from the truth. whisper-small reads the spoken set as well
// with 8-bit weights as with bfloat16 (WhisperSmall, below).
const Precision precisions[] = {{"float", WeightType::float32, 1e-3f, 1e-4f, 0.0},
                                {"bfloat16", WeightType::bfloat16, 0.5f, 0.02f, 0.1},
                                {"int8", WeightType::int8, 1.0f, 0.02f, 0.3}};

const Pieces& tiny(WeightType decoder_weights) {
  static const Pieces wide = Pieces::load(whisper_tiny_folder(), WeightType::float32);
  static const Pieces bf16 = Pieces::load(whisper_tiny_folder(), WeightType::bfloat16);
  static const Pieces int8 = Pieces::load(whisper_tiny_folder(), WeightType::int8);
  switch (decoder_weights) {
    case WeightType::float32:
      return wide;
    case WeightType::bfloat16:
      return bf16;
    case WeightType::int8:
      return int8;
  }
  return wide;
}

class WhisperTiny : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (whisper_tiny_folder().empty()) return;
    // Two threads, as on CI: tests may run beside others.
    EngineOptions options;
    options.threads = 2;
    auto loaded = WhisperEngine::load(whisper_tiny_folder(), options);
    ASSERT_TRUE(loaded) << loaded.error();
    engine_ = std::move(*loaded).release();
  }
  static void TearDownTestSuite() { delete engine_; }
  void SetUp() override { SKIP_WITHOUT_WHISPER_TINY(); }

  static inline WhisperEngine* engine_ = nullptr;  // as the app loads it, on 2 threads
};

// Float computes what the reference does, token for token. Narrow weights
// change a token here and there (on AVX-512 BF16: a final "。" on ja04, one
// character spelt in other byte tokens on ja08), never the reading.
TEST_F(WhisperTiny, GreedyTokensAndNoSpeechProbabilityMatchTheReference) {
  for (const Precision& precision : precisions) {
    const Pieces& pieces = tiny(precision.decoder_weights);
    for (const std::string& clip : spoken_clip_ids()) {
      SCOPED_TRACE(std::string(precision.name) + ", " + clip);
      const nlohmann::json expected = reference("whisper-tiny", clip);
      const WindowDecoding decoding = pieces.greedy(spoken(clip));
      const auto expected_tokens = expected.at("tokens").get<std::vector<int>>();
      if (precision.narrow()) {
        EXPECT_LE(speech_test::character_error_rate(expected.at("text").get<std::string>(),
                                                    pieces.files.tokenizer.decode(decoding.tokens)),
                  precision.clip_error_rate);
      } else {
        EXPECT_EQ(decoding.tokens, expected_tokens);
        EXPECT_EQ(decoding.reached_end, expected.at("ended_by") == "eos");
      }
      EXPECT_NEAR(decoding.no_speech_probability, expected.at("no_speech_probability").get<float>(),
                  precision.no_speech_tolerance);
    }
  }
}

TEST(RepeatedTail, FindsARunOfAtLeastTheLengthSaidTwiceAtTheEnd) {
  struct Case {
    std::vector<int> tokens;
    size_t expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 1, 2, 3, 4}, 4},    {{9, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5}, 5},
      {{1, 2, 3, 1, 2, 3}, 0},           // shorter than four: "はいはい" is speech
      {{1, 2, 3, 4, 1, 2, 3, 5}, 0},     // not the same
      {{1, 2, 3, 4, 1, 2, 3, 4, 9}, 0},  // not at the end
      {{7, 7, 7, 7, 7, 7, 7, 7}, 4},    {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(repeated_tail(c.tokens, 4), c.expected);
}

// The logits after the prefix, before any rule touches them: the whole
// vocabulary for two clips, the reference's top 20 for the spoken set.
TEST_F(WhisperTiny, FirstStepLogitsAreWithinToleranceOfTheReference) {
  const int prefix[] = {50258, 50266, 50359, 50363};
  const int last[] = {3};
  for (const Precision& precision : precisions) {
    const Pieces& pieces = tiny(precision.decoder_weights);
    for (const char* clip : {"a", "b"}) {
      SCOPED_TRACE(std::string(precision.name) + ", " + clip);
      const std::vector<float> audio =
          pieces.encode(read_wav(test_data(std::string(clip) + ".wav")));
      WhisperDecoder decoder(pieces.weights, audio, 1500);
      const std::vector<float> logits = decoder.feed(prefix, last);
      const std::vector<float> expected =
          read_floats(test_data(std::string(clip) + ".tiny_logits.f32"));
      ASSERT_EQ(logits.size(), expected.size());
      float worst = 0;
      for (size_t i = 0; i < logits.size(); ++i)
        worst = std::max(worst, std::abs(logits[i] - expected[i]));
      EXPECT_LT(worst, precision.logit_tolerance);
      std::printf("%s, %s: largest logit difference %.5f\n", precision.name, clip, worst);
    }
    float worst = 0;
    for (const std::string& clip : spoken_clip_ids()) {
      SCOPED_TRACE(std::string(precision.name) + ", " + clip);
      const auto top = reference("whisper-tiny", clip).at("first_steps_raw_logits").at(0);
      const std::vector<float> audio = pieces.encode(spoken(clip));
      WhisperDecoder decoder(pieces.weights, audio, 1500);
      const std::vector<float> logits = decoder.feed(prefix, last);
      const auto ids = top.at("top_ids").get<std::vector<int>>();
      const auto values = top.at("top_values").get<std::vector<float>>();
      for (size_t i = 0; i < ids.size(); ++i)
        worst = std::max(worst, std::abs(logits.at(ids[i]) - values[i]));
    }
    EXPECT_LT(worst, precision.logit_tolerance);
    std::printf("%s, spoken set: largest top-20 logit difference %.5f\n", precision.name, worst);
  }
}

// The cut context (the utterance, at least 10 s), the narrow weights and the
// rules the app runs with: not the reference's tokens, but about as good
// (tiny: 0.27 against 0.21 measured; without the cut of repeated runs,
// 0.69: a 10 s context makes tiny read some clips again and again).
// The sentence that was spoken in `clip`.
std::string spoken_sentence(const std::string& clip) {
  const std::string lines = file_bytes(speech_set("sentences.tsv"));
  const size_t at = lines.find(clip + "\t");
  if (at == std::string::npos) return "";
  const size_t begin = at + clip.size() + 1;
  return lines.substr(begin, lines.find('\n', begin) - begin);
}

TEST_F(WhisperTiny, TheEngineAsLoadedReadsTheSpokenSetAboutAsWellAsTheReference) {
  double ours = 0, theirs = 0;
  for (const std::string& clip : spoken_clip_ids()) {
    auto transcript = engine_->transcribe(spoken(clip), {});
    ASSERT_TRUE(transcript) << transcript.error();
    const nlohmann::json expected = reference("whisper-tiny", clip);
    std::string spoken_text;
    for (const std::string& line : {file_bytes(speech_set("sentences.tsv"))}) {
      const size_t at = line.find(clip + "\t");
      spoken_text = line.substr(at + clip.size() + 1, line.find('\n', at) - at - clip.size() - 1);
    }
    ours += speech_test::character_error_rate(spoken_text, transcript->text);
    theirs +=
        speech_test::character_error_rate(spoken_text, expected.at("text").get<std::string>());
  }
  ours /= 15;
  theirs /= 15;
  std::printf("mean character error rate: engine %.3f, reference %.3f\n", ours, theirs);
  EXPECT_LT(ours, theirs + 0.1);
}

// Whisper's own rule (no-speech probability above 0.6 with an improbable
// text) lets tiny's confident "ご視聴ありがとうございました" through on faint
// noise; the level check before the model keeps all of these empty.
TEST_F(WhisperTiny, SilenceAndFaintNoiseGiveNoText) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 1e-4f);
  std::vector<float> faint(16000 * 3);
  for (float& s : faint) s = noise(random);
  const std::vector<std::pair<const char*, std::vector<float>>> cases = {
      {"the test set's silent clip (-70 dBFS)", spoken("silence_3s")},
      {"digital silence, 3 s", std::vector<float>(16000 * 3, 0.0f)},
      {"noise at -80 dBFS, 3 s", faint},
      {"digital silence, 0.1 s", std::vector<float>(1600, 0.0f)},
      {"nothing at all", {}},
  };
  for (const auto& [name, samples] : cases) {
    SCOPED_TRACE(name);
    auto transcript = engine_->transcribe(samples, {});
    ASSERT_TRUE(transcript) << transcript.error();
    EXPECT_EQ(transcript->text, "");
    EXPECT_GT(transcript->no_speech_probability, 0.6f);
  }
}

// 40 s of sentences 1.5 s apart: the engine cuts in a pause before 28 s
// (30 s less the trailing silence every window gets) and joins the two
// texts, which are what each part gives alone.
TEST_F(WhisperTiny, ALongRecordingIsCutAtAPauseAndTheTextsJoined) {
  const std::vector<float> whole = spoken("long_40s");
  ASSERT_EQ(whole.size(), 16000u * 40);
  const auto windows = split_at_pauses(whole, 16000 * 28, 16000 * 5);
  ASSERT_EQ(windows.size(), 2u);
  const std::span<const float> all(whole);
  EXPECT_LT(loudest_block_rms(all.subspan(windows[0].end - 320, 640)), 0.01f)
      << "cut at " << windows[0].end / 16000.0 << " s";

  auto whole_text = engine_->transcribe(whole, {});
  auto first = engine_->transcribe(all.subspan(0, windows[0].end), {});
  auto second = engine_->transcribe(all.subspan(windows[1].begin), {});
  ASSERT_TRUE(whole_text && first && second);
  EXPECT_FALSE(first->text.empty());
  EXPECT_FALSE(second->text.empty());
  EXPECT_EQ(whole_text->text, first->text + second->text);

  std::string spoken_text;
  for (char c : file_bytes(speech_set("long_40s.txt")))
    if (c != '\n') spoken_text += c;
  const double rate = speech_test::character_error_rate(spoken_text, whole_text->text);
  std::printf("40 s: character error rate %.3f\n", rate);
  EXPECT_LT(rate, 0.4);
}

// The longest recording the program keeps, 13 minutes: the 40 s clip over
// and over. Every window gives text and nothing of it is lost at the cuts:
// each of its sentences comes back about as often as it was said.
TEST_F(WhisperTiny, AThirteenMinuteRecordingIsReadWindowByWindow) {
  const std::vector<float> once = spoken("long_40s");
  std::vector<float> whole;
  while (whole.size() < 16000u * 60 * 13) whole.insert(whole.end(), once.begin(), once.end());
  whole.resize(16000u * 60 * 13);
  const size_t repeats = whole.size() / once.size();
  auto transcript = engine_->transcribe(whole, {});
  ASSERT_TRUE(transcript) << transcript.error();
  // A name in each repeat's second sentence that tiny hears reliably.
  size_t heard = 0;
  for (size_t at = transcript->text.find("山田部長"); at != std::string::npos;
       at = transcript->text.find("山田部長", at + 1))
    ++heard;
  std::printf("13 min: %zu bytes of text, \"山田部長\" %zu times in %zu repeats\n",
              transcript->text.size(), heard, repeats);
  EXPECT_GE(heard + 2, repeats);
  EXPECT_LE(heard, repeats + 2);
}

TEST_F(WhisperTiny, APromptIsAcceptedAndAnUnknownLanguageRefused) {
  auto transcript = engine_->transcribe(spoken("ja02"), {.language = "ja", .prompt = "会議、午後"});
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_FALSE(transcript->text.empty());
  auto refused = engine_->transcribe(spoken("ja02"), {.language = "xx", .prompt = ""});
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

// The dictionary's terms (joined as the settings join them) before the
// transcript: the decoder input transformers builds from get_prompt_ids and
// generate(prompt_ids=...), token for token (<|startofprev|>, the space
// before the text); a prompt longer than half the context cut to its last
// 223 ids, as generate() does when it conditions on previous text; and the
// greedy tokens and first-step logits with the prompt in front. Float
// matches exactly; narrow weights keep the reading (CER against the
// reference's text).
void expect_prompted_decoding_matches(const Pieces& pieces, const std::string& model,
                                      const Precision& precision) {
  const nlohmann::json long_prompt = reference(model, "long_prompt");
  const auto long_ids = long_prompt.at("prompt_ids").get<std::vector<int>>();
  EXPECT_EQ(prompt_tokens(pieces.files.tokenizer, long_prompt.at("prompt_text").get<std::string>()),
            std::vector<int>(long_ids.begin() + 1, long_ids.end()));
  EXPECT_EQ(pieces.prefix(long_prompt.at("prompt_text").get<std::string>()),
            long_prompt.at("decoder_input_ids").get<std::vector<int>>());

  float worst = 0;
  for (const char* clip : {"ja03", "ja08", "ja13"}) {
    SCOPED_TRACE(model + ", " + precision.name + ", " + clip);
    const nlohmann::json expected = reference(model, std::string(clip) + ".prompted");
    const std::vector<int> prefix = pieces.prefix(expected.at("prompt_text").get<std::string>());
    ASSERT_EQ(prefix, expected.at("decoder_input_ids").get<std::vector<int>>());

    const std::vector<float> audio = pieces.encode(spoken(clip));
    WhisperDecoder decoder(pieces.weights, audio, 1500);
    const int last[] = {static_cast<int>(prefix.size()) - 1};
    const std::vector<float> logits = decoder.feed(prefix, last);
    const auto top = expected.at("first_steps_raw_logits").at(0);
    const auto ids = top.at("top_ids").get<std::vector<int>>();
    const auto values = top.at("top_values").get<std::vector<float>>();
    for (size_t i = 0; i < ids.size(); ++i)
      worst = std::max(worst, std::abs(logits.at(ids[i]) - values[i]));

    const WindowDecoding decoding = decode_window(
        decoder, pieces.tokens(),
        prompt_tokens(pieces.files.tokenizer, expected.at("prompt_text").get<std::string>()),
        pieces.weights.config.max_target_positions, 0.0f, 1);
    if (precision.narrow()) {
      EXPECT_LE(speech_test::character_error_rate(expected.at("text").get<std::string>(),
                                                  pieces.files.tokenizer.decode(decoding.tokens)),
                precision.clip_error_rate);
    } else {
      EXPECT_EQ(decoding.tokens, expected.at("tokens").get<std::vector<int>>());
      EXPECT_EQ(decoding.reached_end, expected.at("ended_by") == "eos");
    }
    EXPECT_NEAR(decoding.no_speech_probability, expected.at("no_speech_probability").get<float>(),
                precision.no_speech_tolerance);
  }
  EXPECT_LT(worst, precision.logit_tolerance);
  std::printf("%s, %s, prompted: largest top-20 logit difference %.5f\n", model.c_str(),
              precision.name, worst);
}

TEST_F(WhisperTiny, PromptedDecodingMatchesTheReference) {
  for (const Precision& precision : precisions)
    expect_prompted_decoding_matches(tiny(precision.decoder_weights), "whisper-tiny", precision);
}

// Only the terms count: white space around them (a full-width space too)
// changes nothing, and white space alone is no prompt at all.
TEST_F(WhisperTiny, WhiteSpaceAroundThePromptIsDropped) {
  const BpeTokenizer& tokenizer = tiny(WeightType::float32).files.tokenizer;
  EXPECT_EQ(prompt_tokens(tokenizer, "\u3000田中、山田部長 \n"),
            prompt_tokens(tokenizer, "田中、山田部長"));
  EXPECT_EQ(prompt_tokens(tokenizer, " \u3000\n"), std::vector<int>{});
  const DecodingTokens ids = tiny(WeightType::float32).tokens();
  EXPECT_EQ(decoder_prefix(ids, {}, 448), (std::vector<int>{ids.start_of_transcript, ids.language,
                                                            ids.transcribe, ids.no_timestamps}));
}

// The Japanese-capable model, when its folder is given: the same
// computation as transformers' in float on the whole spoken set.
TEST(WhisperSmall, GreedyTokensMatchTheReference) {
  if (whisper_small_folder().empty())
    GTEST_SKIP() << "VOXTARI_TEST_WHISPER_SMALL is not set: it names a folder of "
                    "openai/whisper-small";
  const Pieces pieces = Pieces::load(whisper_small_folder(), WeightType::float32);
  for (const std::string& clip : spoken_clip_ids()) {
    SCOPED_TRACE(clip);
    const nlohmann::json expected = reference("whisper-small", clip);
    const WindowDecoding decoding = pieces.greedy(spoken(clip));
    EXPECT_EQ(decoding.tokens, expected.at("tokens").get<std::vector<int>>());
    EXPECT_NEAR(decoding.no_speech_probability, expected.at("no_speech_probability").get<float>(),
                1e-3f);
  }
}

TEST(WhisperSmall, PromptedDecodingMatchesTheReference) {
  if (whisper_small_folder().empty())
    GTEST_SKIP() << "VOXTARI_TEST_WHISPER_SMALL is not set: it names a folder of "
                    "openai/whisper-small";
  const Pieces pieces = Pieces::load(whisper_small_folder(), WeightType::float32);
  // The float tolerances of the tiny model, but a no-speech probability as
  // the test above allows for this deeper model.
  expect_prompted_decoding_matches(pieces, "whisper-small",
                                   {"float", WeightType::float32, 1e-3f, 1e-3f, 0.0});
}

// What the speed costs in accuracy: the engine as it ships (8-bit
// weights, the context cut to the utterance) against float weights with
// Whisper's full 30 s context, on the whole spoken set.
TEST(WhisperSmall, NarrowWeightsAndTheCutContextCostAtMostHalfAPoint) {
  if (whisper_small_folder().empty())
    GTEST_SKIP() << "VOXTARI_TEST_WHISPER_SMALL is not set: it names a folder of "
                    "openai/whisper-small";
  EngineOptions full;
  full.decoder_weights = WeightType::float32;
  full.narrow_encoder = false;
  full.min_context_seconds = 30.0;
  full.threads = 2;
  EngineOptions shipped;
  shipped.threads = 2;
  std::vector<std::pair<const char*, double>> rates;
  for (const auto& [name, options] :
       {std::pair{"float, 30 s context", full}, std::pair{"as shipped", shipped}}) {
    auto engine = WhisperEngine::load(whisper_small_folder(), options);
    ASSERT_TRUE(engine) << engine.error();
    double total = 0;
    for (const std::string& clip : spoken_clip_ids()) {
      auto transcript = (*engine)->transcribe(spoken(clip), {});
      ASSERT_TRUE(transcript) << transcript.error();
      total += speech_test::character_error_rate(spoken_sentence(clip), transcript->text);
    }
    rates.emplace_back(name, total / 15);
    std::printf("whisper-small, %s: mean character error rate %.4f\n", name, total / 15);
  }
  EXPECT_LE(rates[1].second, rates[0].second + 0.005);
}

}  // namespace
}  // namespace voxtari::speech
