/*
 * Copies a checkpoint's tensors into float matrices, narrows chosen ones to bfloat16 or 8-bit
 * integers, and multiplies by them in whichever form they ended up. A matrix lives in one storage
 * at a time: narrowing fills the new one and releases the floats, and the product picks its kernel
 * by which storage is filled. Loading goes through a reader that remembers its first failure and
 * then hands out empty vectors, which the narrowing steps skip, so the loader checks for errors
 * once at its end. Biases, layer norms, positions and the first convolution stay in float
 * throughout.
 */
#include "speech/whisper_weights.h"

#include <string>

#include "speech/matmul.h"

namespace voxtari::speech {

namespace {

// y[m x out] = x · Wᵀ, no bias.
void product(const Linear& l, const float* x, int m, float* y) {
  // The filled storage selects the kernel, so callers need not know the weight type. In bfloat16
  // the row count matters too: 16 rows still take bf16_matmul_nt, 17 take the GEMM where it is
  // fast.
  if (!l.quantized.values.empty()) return int8_matmul_nt(l.quantized, x, m, y);
  // Beyond a few rows the arithmetic, not the weights' bytes, bounds the
  // product: the GEMM's kernel then pays off.
  if (!l.narrow.values.empty() && m > 16 && bf16_gemm_is_fast())
    matmul_bf16_nt(m, x, l.narrow, y);
  else if (!l.narrow.values.empty())
    bf16_matmul_nt(l.narrow, x, m, y);
  else
    matmul_nt(m, l.out, l.in, x, l.in, l.weight.data(), l.in, y, l.out);
}

}  // namespace

// The bias is a second pass over y, skipped when the layer has none.
void Linear::apply(const float* x, int m, float* y) const {
  product(*this, x, m, y);
  if (!bias.empty()) add_bias(y, m, out, bias.data());
}

// Unlike apply, the second pass runs even without a bias, because it also computes the GELU; a
// null pointer stands for no bias.
void Linear::apply_gelu(const float* x, int m, float* y) const {
  product(*this, x, m, y);
  add_bias_gelu(y, m, out, bias.empty() ? nullptr : bias.data());
}

// The product overwrites its output, so it goes to scratch first; y holds the residual and must
// not be the same buffer.
void Linear::add_to(const float* x, int m, float* scratch, float* y) const {
  product(*this, x, m, scratch);
  add_residual(y, scratch, m, out, bias.empty() ? nullptr : bias.data());
}

// With the floats gone a second narrowing does nothing, so the first one to reach a matrix decides
// its type. Without the early return an empty vector would be converted as out x in values.
void Linear::narrow_to_bf16() {
  if (weight.empty()) return;
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  narrow = speech::narrow_to_bf16(weight, out, in);
  weight = std::vector<float>();  // {} would keep the capacity
}

void Linear::narrow_to_int8() {
  if (weight.empty()) return;
  quantized = quantize_to_int8(weight, out, in);
  weight = std::vector<float>();
}

// float32 matches neither case and leaves the layer as it is.
void Linear::narrow_to(WeightType type) {
  if (type == WeightType::bfloat16) narrow_to_bf16();
  if (type == WeightType::int8) narrow_to_int8();
}

namespace {

void narrow_encoder_layer(EncoderLayerWeights& layer) {
  for (Linear* l : {&layer.attention.q, &layer.attention.k, &layer.attention.v,
                    &layer.attention.out, &layer.fc1, &layer.fc2})
    l->narrow_to_bf16();
}

// The cross-attention's k and v are left out on purpose; narrow_cross_keys_and_values handles
// them.
void narrow_decoder_layer(DecoderLayerWeights& layer, WeightType type) {
  for (Linear* l : {&layer.self_attention.q, &layer.self_attention.k, &layer.self_attention.v,
                    &layer.self_attention.out, &layer.cross_attention.q, &layer.cross_attention.out,
                    &layer.fc1, &layer.fc2})
    l->narrow_to(type);
}

// Called under the encoder's setting, not the decoder's weight type, although these matrices sit
// in the decoder's layers.
void narrow_cross_keys_and_values(DecoderLayerWeights& layer) {
  layer.cross_attention.k.narrow_to_bf16();
  layer.cross_attention.v.narrow_to_bf16();
}

// The embedding is a bare vector, not a Linear, so it needs its own conversion, with one row per
// token in the place of an output channel.
void narrow_embedding(WhisperWeights& weights, WeightType type) {
  if (weights.token_embedding.empty() || type == WeightType::float32) return;
  const int rows = weights.config.vocab_size, cols = weights.config.d_model;
  if (type == WeightType::bfloat16)
    weights.narrow_token_embedding = narrow_to_bf16(weights.token_embedding, rows, cols);
  else
    weights.quantized_token_embedding = quantize_to_int8(weights.token_embedding, rows, cols);
  weights.token_embedding = std::vector<float>();
}

}  // namespace

// Touches no matrix that narrow_decoder_weights touches, so the two may run in either order.
void narrow_encoder_weights(WhisperWeights& weights) {
  weights.conv2.narrow_to_bf16();
  for (EncoderLayerWeights& layer : weights.encoder_layers) narrow_encoder_layer(layer);
  for (DecoderLayerWeights& layer : weights.decoder_layers) narrow_cross_keys_and_values(layer);
}

void narrow_decoder_weights(WhisperWeights& weights, WeightType type) {
  for (DecoderLayerWeights& layer : weights.decoder_layers) narrow_decoder_layer(layer, type);
  narrow_embedding(weights, type);
}

namespace {

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Once error_ is set, later reads return empty vectors without a lookup, so the message kept is
// that of the first bad tensor. Results mean something only while error() is empty.
class Reader {
 public:
  explicit Reader(const SafetensorsFile& file) : file_(file) {}

  std::vector<float> tensor(const std::string& name, std::vector<int64_t> shape) {
    if (!error_.empty()) return {};
    const Tensor* t = file_.find(name);
    if (!t) {
      error_ = "model.safetensors: missing tensor \"" + name + "\"";
      return {};
    }
    if (t->shape != shape) {
      error_ = "model.safetensors: tensor \"" + name + "\" has shape " + shape_text(t->shape) +
               ", expected " + shape_text(shape);
      return {};
    }
    std::vector<float> values(t->element_count());
    widen_to_floats(*t, values);
    bytes_ += values.size() * sizeof(float);
    return values;
  }

  // Braced initialisers are evaluated left to right: the weight is read first and becomes gamma,
  // the bias beta.
  LayerNormWeights norm(const std::string& prefix, int width) {
    return {tensor(prefix + ".weight", {width}), tensor(prefix + ".bias", {width})};
  }

  // Without with_bias the bias stays empty, which the apply methods take as none.
  Linear linear(const std::string& prefix, int out, int in, bool with_bias = true) {
    Linear l;
    l.out = out;
    l.in = in;
    l.weight = tensor(prefix + ".weight", {out, in});
    if (with_bias) l.bias = tensor(prefix + ".bias", {out});
    return l;
  }

  Linear conv(const std::string& prefix, int out, int in) {
    Linear l;
    l.out = out;
    // Input channel and tap are flattened into one column index, so the kernel works as a plain
    // matrix: 80 mel bins give 240 columns, and bin 5, tap 2 is column 5 · 3 + 2 = 17.
    l.in = in * 3;
    l.weight = tensor(prefix + ".weight", {out, in, 3});
    l.bias = tensor(prefix + ".bias", {out});
    return l;
  }

  AttentionWeights attention(const std::string& prefix, int d) {
    // The key projection must not ask for a bias: the lookup would fail and with it the whole
    // load.
    return {linear(prefix + ".q_proj", d, d), linear(prefix + ".k_proj", d, d, false),
            linear(prefix + ".v_proj", d, d), linear(prefix + ".out_proj", d, d)};
  }

  const std::string& error() const { return error_; }

 private:
  const SafetensorsFile& file_;
  std::string error_;
  size_t bytes_ = 0;
};

}  // namespace

// Sums all storages of each matrix, since the unused ones are empty and add nothing. A 384 x 384
// float layer with bias counts (147456 + 384) · 4 = 591360 bytes.
size_t WhisperWeights::bytes() const {
  auto linear = [](const Linear& l) {
    return (l.weight.size() + l.bias.size() + l.quantized.scales.size()) * sizeof(float) +
           l.narrow.values.size() * 2 + l.quantized.values.size();
  };
  auto norm = [](const LayerNormWeights& n) {
    return (n.gamma.size() + n.beta.size()) * sizeof(float);
  };
  auto attention = [&](const AttentionWeights& a) {
    return linear(a.q) + linear(a.k) + linear(a.v) + linear(a.out);
  };
  size_t total = linear(conv1) + linear(conv2) + norm(encoder_norm) + norm(decoder_norm) +
                 (encoder_positions.size() + token_embedding.size() + decoder_positions.size()) *
                     sizeof(float) +
                 narrow_token_embedding.values.size() * 2 +
                 quantized_token_embedding.values.size() +
                 quantized_token_embedding.scales.size() * sizeof(float);
  for (const auto& l : encoder_layers)
    total += norm(l.attention_norm) + attention(l.attention) + norm(l.ffn_norm) + linear(l.fc1) +
             linear(l.fc2);
  for (const auto& l : decoder_layers)
    total += norm(l.self_attention_norm) + attention(l.self_attention) +
             norm(l.cross_attention_norm) + attention(l.cross_attention) + norm(l.ffn_norm) +
             linear(l.fc1) + linear(l.fc2);
  return total;
}

Result<WhisperWeights> load_whisper_weights(const WhisperConfig& config,
                                            const SafetensorsFile& file, Narrowing narrowing) {
  Reader read(file);
  WhisperWeights w;
  w.config = config;
  const int d = config.d_model;
  w.conv1 = read.conv("model.encoder.conv1", d, config.num_mel_bins);
  w.conv2 = read.conv("model.encoder.conv2", d, d);
  if (narrowing.encoder) w.conv2.narrow_to_bf16();
  w.encoder_positions =
      read.tensor("model.encoder.embed_positions.weight", {config.max_source_positions, d});
  for (int i = 0; i < config.encoder_layers; ++i) {
    const std::string p = "model.encoder.layers." + std::to_string(i);
    EncoderLayerWeights l;
    l.attention_norm = read.norm(p + ".self_attn_layer_norm", d);
    l.attention = read.attention(p + ".self_attn", d);
    l.ffn_norm = read.norm(p + ".final_layer_norm", d);
    l.fc1 = read.linear(p + ".fc1", config.encoder_ffn_dim, d);
    l.fc2 = read.linear(p + ".fc2", d, config.encoder_ffn_dim);
    // Each layer narrowed as it comes: the float copies of the whole model
    // never live at once.
    if (narrowing.encoder) narrow_encoder_layer(l);
    w.encoder_layers.push_back(std::move(l));
  }
  w.encoder_norm = read.norm("model.encoder.layer_norm", d);
  w.token_embedding = read.tensor("model.decoder.embed_tokens.weight", {config.vocab_size, d});
  // Narrowed before the decoder's layers are read, so that its vocab_size · d_model floats are
  // released by then.
  narrow_embedding(w, narrowing.decoder);
  w.decoder_positions =
      read.tensor("model.decoder.embed_positions.weight", {config.max_target_positions, d});
  for (int i = 0; i < config.decoder_layers; ++i) {
    const std::string p = "model.decoder.layers." + std::to_string(i);
    DecoderLayerWeights l;
    l.self_attention_norm = read.norm(p + ".self_attn_layer_norm", d);
    l.self_attention = read.attention(p + ".self_attn", d);
    l.cross_attention_norm = read.norm(p + ".encoder_attn_layer_norm", d);
    l.cross_attention = read.attention(p + ".encoder_attn", d);
    l.ffn_norm = read.norm(p + ".final_layer_norm", d);
    l.fc1 = read.linear(p + ".fc1", config.decoder_ffn_dim, d);
    l.fc2 = read.linear(p + ".fc2", d, config.decoder_ffn_dim);
    // The two calls cover different matrices of the layer, so each setting applies without
    // disturbing the other.
    narrow_decoder_layer(l, narrowing.decoder);
    if (narrowing.encoder) narrow_cross_keys_and_values(l);
    w.decoder_layers.push_back(std::move(l));
  }
  w.decoder_norm = read.norm("model.decoder.layer_norm", d);
  // The only error check: it has to precede the return, as a failed read leaves empty matrices in
  // w.
  if (!read.error().empty()) return failure(read.error());
  return w;
}

}  // namespace voxtari::speech
