#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace voxtari::speech {

// The architecture's sizes, from a model's config.json. Every count is
// checked to be positive (and small enough that products of them fit), and
// d_model divisible by both head counts.
struct WhisperConfig {
  int num_mel_bins = 0, d_model = 0, encoder_layers = 0, encoder_attention_heads = 0,
      encoder_ffn_dim = 0, decoder_layers = 0, decoder_attention_heads = 0, decoder_ffn_dim = 0,
      max_source_positions = 0, max_target_positions = 0, vocab_size = 0;
  std::string activation_function;  // "gelu" when the file names none
  bool scale_embedding = false;
};

// Refuses a model_type other than "whisper", and an "architectures" list
// without WhisperForConditionalGeneration.
//
// Thread safety: pure.
Result<WhisperConfig> parse_whisper_config(std::string_view config_json);

// The decoding's token ids, from generation_config.json.
struct GenerationConfig {
  int decoder_start_token_id = 0, eos_token_id = 0, no_timestamps_token_id = 0;
  std::map<std::string, int> lang_to_id;  // "<|ja|>" -> id
  std::map<std::string, int> task_to_id;  // "transcribe" -> id
  std::vector<int> suppress_tokens, begin_suppress_tokens;
  std::optional<int> prev_sot_token_id;  // "<|startofprev|>" when present
  // "<|nospeech|>" or "<|nocaptions|>": read when the file names it as
  // no_speech_token_id; otherwise load_whisper_model_files fills it in from
  // the tokenizer.
  std::optional<int> no_speech_token_id;
};

// Ids must be non-negative; lang_to_id, task_to_id and the suppress lists
// may be absent (empty). A field of the wrong type is refused by name.
//
// Thread safety: pure.
Result<GenerationConfig> parse_generation_config(std::string_view json);

}  // namespace voxtari::speech
