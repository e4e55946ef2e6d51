#pragma once

#include <vector>

#include "core/result.h"
#include "speech/bf16_matmul.h"
#include "speech/int8_matmul.h"
#include "speech/safetensors_file.h"
#include "speech/tensor_ops.h"
#include "speech/weight_type.h"
#include "speech/whisper_config.h"

namespace voxtari::speech {

// A linear layer: y = x · Wᵀ + b, W stored [out][in] as the checkpoint has it,
// in float or, once narrowed, in bfloat16 or 8-bit integers.
struct Linear {
  int out = 0, in = 0;
  std::vector<float> weight;  // empty once narrowed
  Bf16Matrix narrow;          // empty unless narrowed to bfloat16
  Int8Matrix quantized;       // empty unless narrowed to 8 bits
  std::vector<float> bias;    // empty: none (the attention's key projection)

  void narrow_to_bf16();
  void narrow_to_int8();
  void narrow_to(WeightType type);

  // y[m x out] from x[m x in]. Thread safety (all three): const; any thread.
  void apply(const float* x, int m, float* y) const;
  // y = GELU(x · Wᵀ + b).
  void apply_gelu(const float* x, int m, float* y) const;
  // y += x · Wᵀ + b, with scratch [m x out] for the product.
  void add_to(const float* x, int m, float* scratch, float* y) const;
};

struct AttentionWeights {
  Linear q, k, v, out;
};

struct EncoderLayerWeights {
  LayerNormWeights attention_norm;
  AttentionWeights attention;
  LayerNormWeights ffn_norm;
  Linear fc1, fc2;
};

struct DecoderLayerWeights {
  LayerNormWeights self_attention_norm;
  AttentionWeights self_attention;
  LayerNormWeights cross_attention_norm;
  AttentionWeights cross_attention;
  LayerNormWeights ffn_norm;
  Linear fc1, fc2;
};

// The whole model widened to float.
struct WhisperWeights {
  WhisperConfig config;
  Linear conv1, conv2;  // the stem's kernels as [out][in · 3] (index in · 3 + tap)
  std::vector<float> encoder_positions;  // [max_source_positions][d_model]
  std::vector<EncoderLayerWeights> encoder_layers;
  LayerNormWeights encoder_norm;
  std::vector<float> token_embedding;    // [vocab][d_model], also the output projection
  Bf16Matrix narrow_token_embedding;     // the same once narrowed (then the above is empty)
  Int8Matrix quantized_token_embedding;  // or so
  std::vector<float> decoder_positions;  // [max_target_positions][d_model]
  std::vector<DecoderLayerWeights> decoder_layers;
  LayerNormWeights decoder_norm;

  size_t bytes() const;
};

// Keeps the decoder's per-token weights (its projections, feed-forward
// layers and the embeddings, which are also the output projection) in
// `type`. The cross-attention's key and value projections are left: they
// run once per utterance over every audio position, a product that a GEMM
// does best (narrow_encoder_weights).
//
// Thread safety: while no product reads `weights`.
void narrow_decoder_weights(WhisperWeights& weights, WeightType type = WeightType::int8);

// Keeps the encoder's products (and the cross-attention's key and value
// projections, which run over the audio once) in bfloat16 with activations
// rounded to it: worth it only where bf16_gemm_is_fast().
//
// Thread safety: while no product reads `weights`.
void narrow_encoder_weights(WhisperWeights& weights);

// Which parts load_whisper_weights narrows as it goes (as the two functions
// above would afterwards, without holding the whole model in float first).
struct Narrowing {
  bool encoder = false;
  WeightType decoder = WeightType::float32;
};

// Every tensor is looked up by its Hugging Face name and checked against the
// shape `config` implies; f16 and bf16 are widened.
//
// Thread safety: pure (reads the mapped file).
Result<WhisperWeights> load_whisper_weights(const WhisperConfig& config,
                                            const SafetensorsFile& file, Narrowing narrowing = {});

}  // namespace voxtari::speech
