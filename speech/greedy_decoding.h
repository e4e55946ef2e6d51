#pragma once

#include <optional>
#include <span>
#include <vector>

#include "speech/whisper_decoder.h"

namespace voxtari::speech {

// The token ids one decoding needs, resolved from the model's files.
struct DecodingTokens {
  int start_of_transcript = 0, language = 0, transcribe = 0, no_timestamps = 0;
  int end_of_text = 0;
  std::optional<int> start_of_previous;
  std::optional<int> no_speech;
  std::vector<int> suppress, begin_suppress;
};

struct WindowDecoding {
  std::vector<int> tokens;  // generated, the end of text not among them
  float no_speech_probability = 0;
  double average_log_probability = 0;  // over the tokens and the end of text
  bool reached_end = false;            // false: stopped at the length limit
  bool cut_repeat = false;             // stopped where the text began to repeat
};

// Whether `tokens` end with the same run of at least `min_run` tokens twice
// in a row; the length of that run, or 0.
//
// Thread safety: pure.
size_t repeated_tail(std::span<const int> tokens, size_t min_run);

// What the decoder is fed before it generates: <|startofprev|> and the last
// max_target_positions / 2 - 1 ids of `prompt` (the prompt_tokens of a text;
// none when it is empty or the model has no <|startofprev|>), then
// <|startoftranscript|><|lang|><|transcribe|><|notimestamps|>.
//
// Thread safety: pure.
std::vector<int> decoder_prefix(const DecodingTokens& ids, std::span<const int> prompt,
                                int max_target_positions);

// Decodes one window: the prompt (after <|startofprev|>, when given and the
// model has that token), then <|startoftranscript|><|lang|><|transcribe|>
// <|notimestamps|>, then generated tokens until <|endoftext|> or the
// model's length. Temperature 0 takes the most likely token, a higher one
// samples from the softened distribution with `seed`. Suppressed tokens never
// come out, the begin-suppressed ones not first. The no-speech probability is
// the softmax over the logits after <|startoftranscript|>, before suppression.
// With `cut_repeats`, decoding stops as soon as the text ends with a run of
// four or more tokens said twice, and the second one is dropped: a short
// context sometimes makes the models read an utterance again and again.
//
// Thread safety: the decoder's thread.
WindowDecoding decode_window(WhisperDecoder& decoder, const DecodingTokens& ids,
                             std::span<const int> prompt, int max_target_positions,
                             float temperature, unsigned seed, bool cut_repeats = false);

}  // namespace voxtari::speech
