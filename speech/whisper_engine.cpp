#include "speech/whisper_engine.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

#include "speech/audio_windows.h"
#include "speech/decoder_prompt.h"
#include "speech/greedy_decoding.h"
#include "speech/log_mel.h"
#include "speech/matmul.h"
#include "speech/whisper_decoder.h"
#include "speech/whisper_encoder.h"
#include "speech/whisper_model_files.h"
#include "speech/whisper_weights.h"

namespace voxtari::speech {
namespace {

constexpr size_t max_samples = 13 * 60 * LogMel::sample_rate;
constexpr size_t pause_search_samples = 5 * LogMel::sample_rate;

// Whisper's thresholds: past them a window is decoded again, hotter.
constexpr double max_compression_ratio = 2.4;
constexpr double min_average_log_probability = -1.0;
constexpr float no_speech_threshold = 0.6f;
constexpr float temperatures[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
// Below -50 dBFS in every 20 ms a window holds no speech a microphone could
// have taken; the models read such noise confidently as a sign-off phrase
// ("ご視聴ありがとうございました"), which no rule on their output catches.
constexpr float silence_rms = 0.00316f;

// How much zlib shrinks the text's bytes: a window that loops on one phrase
// shrinks far more than speech does.
double compression_ratio(const std::string& text) {
  if (text.empty()) return 0;
  uLongf size = compressBound(text.size());
  std::vector<Bytef> packed(size);
  if (compress(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size()) !=
      Z_OK)
    return 0;
  return static_cast<double>(text.size()) / size;
}

std::string trimmed(std::string text) {
  auto is_space = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The standard library cannot tell cores from hyper-threads: all hardware
// threads, but not past 8, beyond which these products gain little and
// OpenMP's barriers cost more.
int default_threads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(hardware), 1, 8);
}

class WhisperEngineImpl final : public WhisperEngine {
 public:
  WhisperEngineImpl(WhisperWeights weights, GenerationConfig generation, BpeTokenizer tokenizer,
                    LogMel log_mel, EngineOptions options)
      : weights_(std::move(weights)),
        generation_(std::move(generation)),
        tokenizer_(std::move(tokenizer)),
        log_mel_(std::move(log_mel)),
        options_(options) {}

  Result<Transcript> transcribe(std::span<const float> samples,
                                const DecodeOptions& options) override {
    if (samples.size() > max_samples) return failure("the recording is longer than 13 minutes");
    VOXTARI_TRY(ids, decoding_tokens(options.language));
    set_matmul_threads(options.threads > 0 ? std::min(options.threads, threads_) : threads_);
    const std::vector<int> prompt = prompt_tokens(tokenizer_, options.prompt);

    Transcript transcript;
    transcript.no_speech_probability = 1;  // nothing to hear in no samples
    bool first = true;
    // Whisper's 30 s less the trailing silence each window gets.
    const double window_seconds = std::max(20.0, 2.0 * weights_.config.max_source_positions *
                                                         LogMel::hop_length / LogMel::sample_rate -
                                                     options_.trailing_context_seconds);
    const auto window_samples = static_cast<size_t>(window_seconds * LogMel::sample_rate);
    for (const AudioWindow& window :
         split_at_pauses(samples, window_samples, pause_search_samples)) {
      const auto part =
          transcribe_window(samples.subspan(window.begin, window.end - window.begin), *ids, prompt);
      if (first) transcript.no_speech_probability = part.no_speech_probability;
      first = false;
      transcript.tokens.insert(transcript.tokens.end(), part.tokens.begin(), part.tokens.end());
    }
    transcript.text = trimmed(tokenizer_.decode(transcript.tokens));
    return transcript;
  }

  size_t weight_bytes() const override { return weights_.bytes(); }

 private:
  struct WindowText {
    std::vector<int> tokens;
    float no_speech_probability = 0;
  };

  Result<DecodingTokens> decoding_tokens(const std::string& language) const {
    DecodingTokens ids;
    const auto lang = generation_.lang_to_id.find("<|" + language + "|>");
    if (lang == generation_.lang_to_id.end())
      return failure("the model does not know the language \"" + language + "\"");
    const auto task = generation_.task_to_id.find("transcribe");
    const auto transcribe = task != generation_.task_to_id.end()
                                ? std::optional<int>(task->second)
                                : tokenizer_.id_of("<|transcribe|>");
    if (!transcribe) return failure("the model has no transcription task");
    ids.start_of_transcript = generation_.decoder_start_token_id;
    ids.language = lang->second;
    ids.transcribe = *transcribe;
    ids.no_timestamps = generation_.no_timestamps_token_id;
    ids.end_of_text = generation_.eos_token_id;
    ids.start_of_previous = generation_.prev_sot_token_id;
    ids.no_speech = generation_.no_speech_token_id;
    ids.suppress = generation_.suppress_tokens;
    ids.begin_suppress = generation_.begin_suppress_tokens;
    return ids;
  }

  WindowText transcribe_window(std::span<const float> samples, const DecodingTokens& ids,
                               std::span<const int> prompt) {
    const WhisperConfig& config = weights_.config;
    if (loudest_block_rms(samples) < silence_rms) return {.tokens = {}, .no_speech_probability = 1};
    // Frames in pairs (the stem halves them), at least the floor, at most
    // what the positions cover.
    const int max_frames = 2 * config.max_source_positions;
    const int floor_frames =
        static_cast<int>(options_.min_context_seconds * LogMel::sample_rate / LogMel::hop_length);
    const int trailing_frames = static_cast<int>(options_.trailing_context_seconds *
                                                 LogMel::sample_rate / LogMel::hop_length);
    int frames = static_cast<int>((samples.size() + LogMel::hop_length - 1) / LogMel::hop_length) +
                 trailing_frames;
    frames = std::clamp(std::max(frames, floor_frames), 2, max_frames);
    frames += frames % 2;
    const std::vector<float> mel = log_mel_.compute(samples, frames);
    const std::vector<float> audio = encode_audio(weights_, mel.data(), frames);
    WhisperDecoder decoder(weights_, audio, frames / 2);

    // Each temperature until one gives a text that neither repeats itself
    // nor is improbable; when none does, the most probable of those that do
    // not repeat (or of all), since the hottest attempt is mostly noise.
    struct Attempt {
      std::vector<int> tokens;
      double average_log_probability;
      bool repeats;
    };
    std::vector<Attempt> attempts;
    WindowText result;
    for (float temperature : temperatures) {
      const WindowDecoding decoding =
          decode_window(decoder, ids, prompt, config.max_target_positions, temperature, 1234,
                        /*cut_repeats=*/true);
      if (temperature == temperatures[0])
        result.no_speech_probability = decoding.no_speech_probability;
      const bool improbable = decoding.average_log_probability < min_average_log_probability;
      // Silence: the model says so and its text is not convincing.
      if (decoding.no_speech_probability > no_speech_threshold && improbable) return result;
      std::string bytes;
      for (int id : decoding.tokens) bytes += tokenizer_.token_bytes(id);
      const bool repeats = compression_ratio(bytes) > max_compression_ratio;
      if (!repeats && !improbable) {
        result.tokens = decoding.tokens;
        return result;
      }
      attempts.push_back({decoding.tokens, decoding.average_log_probability, repeats});
    }
    const bool any_clean =
        std::any_of(attempts.begin(), attempts.end(), [](const Attempt& a) { return !a.repeats; });
    const Attempt* best = nullptr;
    for (const Attempt& a : attempts)
      if ((!any_clean || !a.repeats) &&
          (!best || a.average_log_probability > best->average_log_probability))
        best = &a;
    result.tokens = best->tokens;
    return result;
  }

  WhisperWeights weights_;
  GenerationConfig generation_;
  BpeTokenizer tokenizer_;
  LogMel log_mel_;
  EngineOptions options_;
  int threads_ = options_.threads > 0 ? options_.threads : default_threads();
};

}  // namespace

Result<std::unique_ptr<WhisperEngine>> WhisperEngine::load(const std::filesystem::path& folder,
                                                           const EngineOptions& options) {
  VOXTARI_TRY(files, load_whisper_model_files(folder));
  const Narrowing narrowing{.encoder = options.narrow_encoder && bf16_gemm_is_fast(),
                            .decoder = options.decoder_weights};
  auto weights = load_whisper_weights(files->config, files->weights, narrowing);
  if (!weights) return failure(folder.string() + ": " + weights.error());

  auto log_mel = LogMel::create(files->config.num_mel_bins);
  if (!log_mel) return failure(folder.string() + ": " + log_mel.error());
  // The widened weights are all the engine reads: the file's mapping goes
  // with `files` at the end of this function.
  return std::make_unique<WhisperEngineImpl>(std::move(*weights), std::move(files->generation),
                                             std::move(files->tokenizer), std::move(*log_mel),
                                             options);
}

}  // namespace voxtari::speech
