#pragma once

#include <span>
#include <vector>

#include "speech/whisper_weights.h"

namespace voxtari::speech {

// The text decoder of one utterance: the cross-attention keys and values are
// computed once from the encoder's output, the self-attention ones are kept
// for every token fed so far, so each step costs one token's work.
//
// Thread safety: one thread at a time.
class WhisperDecoder {
 public:
  // `audio` is encode_audio's [audio_positions][d_model]; it is not kept.
  WhisperDecoder(const WhisperWeights& weights, std::span<const float> audio, int audio_positions);

  // Feeds `tokens` at the next positions and returns the logits after each
  // of the rows in `logit_rows` (indices into `tokens`), vocab_size apiece.
  // The caller keeps the total below max_target_positions.
  std::vector<float> feed(std::span<const int> tokens, std::span<const int> logit_rows);

  // Forgets every token from `length` on (a retry from the prompt).
  void rewind(int length) { length_ = std::min(length_, length); }
  int length() const { return length_; }

 private:
  struct LayerCache {
    std::vector<float> self_keys, self_values;    // [max_target_positions][d]
    std::vector<float> cross_keys, cross_values;  // [audio_positions][d]
  };

  const WhisperWeights& weights_;
  int audio_positions_;
  int length_ = 0;
  std::vector<LayerCache> layers_;
  std::vector<float> scratch_;
};

}  // namespace voxtari::speech
