/*
 * Runs the Whisper text decoder step by step, turning newly fed tokens into logits. The
 * constructor projects the audio once into each layer's cross-attention keys and values; feed then
 * embeds the tokens, takes them through the layers while appending to the self-attention caches,
 * and multiplies the requested rows by the token embeddings. length_ ties the calls together: it
 * is both the next token's position and the number of cache rows that count.
 */
#include "speech/whisper_decoder.h"

#include <algorithm>
#include <cmath>

#include "speech/attention.h"
#include "speech/matmul.h"
#include "speech/tensor_ops.h"

namespace voxtari::speech {

// The weights are held by reference and must outlive the decoder. The audio is read only in this
// constructor.
WhisperDecoder::WhisperDecoder(const WhisperWeights& weights, std::span<const float> audio,
                               int audio_positions)
    : weights_(weights), audio_positions_(audio_positions), layers_(weights.decoder_layers.size()) {
  const WhisperConfig& config = weights.config;
  const size_t d = config.d_model;
  for (size_t i = 0; i < layers_.size(); ++i) {
    const DecoderLayerWeights& layer = weights.decoder_layers[i];
    LayerCache& cache = layers_[i];
    // Sized in full at once, so that feed can write new rows at an offset without the cache
    // growing.
    cache.self_keys.resize(config.max_target_positions * d);
    cache.self_values.resize(config.max_target_positions * d);
    cache.cross_keys.resize(audio_positions * d);
    cache.cross_values.resize(audio_positions * d);
    layer.cross_attention.k.apply(audio.data(), audio_positions, cache.cross_keys.data());
    layer.cross_attention.v.apply(audio.data(), audio_positions, cache.cross_values.data());
  }
}

std::vector<float> WhisperDecoder::feed(std::span<const int> tokens,
                                        std::span<const int> logit_rows) {
  const WhisperConfig& config = weights_.config;
  // `start` is the position of the first new token: after a prompt of 4 tokens, the next single
  // token uses position row 4 and cache row 4.
  const int d = config.d_model, rows = static_cast<int>(tokens.size()), start = length_;
  const size_t size = static_cast<size_t>(rows) * d;
  const float embed_scale = config.scale_embedding ? std::sqrt(static_cast<float>(d)) : 1.0f;

  std::vector<float> x(size), normed(size), q(size), attended(size);
  std::vector<float> hidden(static_cast<size_t>(rows) * config.decoder_ffn_dim);
  const bool narrow = weights_.token_embedding.empty();
  // `narrow` tells only that the float table is empty, not which form replaces it, so `quantized`
  // is tested first both here and at the logits.
  const bool quantized = !weights_.quantized_token_embedding.values.empty();
  std::vector<float> widened(narrow ? d : 0);
  for (int r = 0; r < rows; ++r) {
    const float* token;
    if (quantized) {
      widen_int8_row(weights_.quantized_token_embedding, tokens[r], widened.data());
      token = widened.data();
    } else if (narrow) {
      widen_bf16_row(weights_.narrow_token_embedding, tokens[r], widened.data());
      token = widened.data();
    } else {
      token = weights_.token_embedding.data() + static_cast<size_t>(tokens[r]) * d;
    }
    const float* position = weights_.decoder_positions.data() + static_cast<size_t>(start + r) * d;
    float* out = x.data() + static_cast<size_t>(r) * d;
    for (int c = 0; c < d; ++c) out[c] = token[c] * embed_scale + position[c];
  }

  for (size_t i = 0; i < layers_.size(); ++i) {
    const DecoderLayerWeights& layer = weights_.decoder_layers[i];
    LayerCache& cache = layers_[i];
    // The new rows go right behind those of earlier tokens, over anything a rewind left there.
    float* keys = cache.self_keys.data() + static_cast<size_t>(start) * d;
    float* values = cache.self_values.data() + static_cast<size_t>(start) * d;

    // The norm goes to its own buffer because x must survive unchanged for the residual addition.
    layer_norm(x.data(), rows, d, layer.self_attention_norm, normed.data());
    layer.self_attention.q.apply(normed.data(), rows, q.data());
    layer.self_attention.k.apply(normed.data(), rows, keys);
    layer.self_attention.v.apply(normed.data(), rows, values);
    // Queries come from the new tokens alone, but keys and values from all tokens so far: with
    // start 4 and one new row, 1 query meets 5 keys. The new rows must already be in the cache.
    multi_head_attention(q.data(), rows, cache.self_keys.data(), cache.self_values.data(),
                         start + rows, config.decoder_attention_heads, d, start, attended.data(),
                         scratch_);
    // normed can be handed over here, since its contents are used up and the next layer_norm
    // refills it.
    layer.self_attention.out.add_to(attended.data(), rows, normed.data(), x.data());

    layer_norm(x.data(), rows, d, layer.cross_attention_norm, normed.data());
    layer.cross_attention.q.apply(normed.data(), rows, q.data());
    // Only the queries are computed per step; the keys and values are the constructor's.
    multi_head_attention(q.data(), rows, cache.cross_keys.data(), cache.cross_values.data(),
                         audio_positions_, config.decoder_attention_heads, d, -1, attended.data(),
                         scratch_);
    layer.cross_attention.out.add_to(attended.data(), rows, normed.data(), x.data());

    layer_norm(x.data(), rows, d, layer.ffn_norm, normed.data());
    layer.fc1.apply_gelu(normed.data(), rows, hidden.data());
    layer.fc2.add_to(hidden.data(), rows, normed.data(), x.data());
  }
  // Advances once all layers have written at the same `start`. A later rewind just lowers this
  // count: stale rows stay in the cache but lie beyond the keys attention is given.
  length_ = start + rows;

  // Only the rows asked for go through the norm and the (large) product with
  // the embeddings.
  const int wanted = static_cast<int>(logit_rows.size());
  std::vector<float> selected(static_cast<size_t>(wanted) * d);
  // Result rows follow the order of logit_rows, not of the tokens: {3, 0} puts the logits after
  // token 3 first.
  for (int r = 0; r < wanted; ++r)
    std::copy_n(x.data() + static_cast<size_t>(logit_rows[r]) * d, d,
                selected.data() + static_cast<size_t>(r) * d);
  layer_norm(selected.data(), wanted, d, weights_.decoder_norm, selected.data());
  std::vector<float> logits(static_cast<size_t>(wanted) * config.vocab_size);
  // The embedding table doubles as the output matrix, so a token's logit is the product of the
  // normed row with that token's embedding.
  if (quantized)
    int8_matmul_nt(weights_.quantized_token_embedding, selected.data(), wanted, logits.data());
  else if (narrow)
    bf16_matmul_nt(weights_.narrow_token_embedding, selected.data(), wanted, logits.data());
  else
    matmul_nt(wanted, config.vocab_size, d, selected.data(), d, weights_.token_embedding.data(), d,
              logits.data(), config.vocab_size);
  return logits;
}

}  // namespace voxtari::speech
