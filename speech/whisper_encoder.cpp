/*
 * Turns a log-mel spectrogram into the audio features the text decoder attends to. Two
 * convolutions are laid out as matrix products, the second halving the length; learned positions
 * are added, and each layer then adds its attention and feed-forward results to x. The work
 * buffers are allocated once and reused by all layers.
 */
#include "speech/whisper_encoder.h"

#include <algorithm>

#include "speech/attention.h"
#include "speech/tensor_ops.h"

namespace voxtari::speech {

std::vector<float> encode_audio(const WhisperWeights& weights, const float* mel, int frames) {
  const WhisperConfig& config = weights.config;
  const int d = config.d_model, mels = config.num_mel_bins;
  const int positions = frames / 2;

  // The convolutions as products: each output row gathers its three taps of
  // every input channel, in the kernel's [channel][tap] order.
  std::vector<float> columns(static_cast<size_t>(frames) * mels * 3);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < mels; ++c)
      for (int t = 0; t < 3; ++t) {
        // The tap t = 1 sits on the frame itself; neighbours beyond either end read as zero. The
        // mel input is stored by channel, so this also transposes it to one row per frame.
        const int src = f + t - 1;
        columns[(static_cast<size_t>(f) * mels + c) * 3 + t] =
            src < 0 || src >= frames ? 0.0f : mel[static_cast<size_t>(c) * frames + src];
      }
  std::vector<float> stem1(static_cast<size_t>(frames) * d);
  weights.conv1.apply_gelu(columns.data(), frames, stem1.data());

  // The refill with zeros is needed: the loop skips taps outside the input, which would otherwise
  // keep values from the first convolution.
  columns.assign(static_cast<size_t>(positions) * d * 3, 0.0f);
  for (int p = 0; p < positions; ++p)
    for (int t = 0; t < 3; ++t) {
      // A stride of 2 centres position p on frame 2p: position 3 gathers frames 5, 6 and 7, and
      // position 0 lacks its left neighbour.
      const int src = 2 * p + t - 1;
      if (src < 0 || src >= frames) continue;
      const float* in = stem1.data() + static_cast<size_t>(src) * d;
      float* out = columns.data() + static_cast<size_t>(p) * d * 3 + t;
      for (int c = 0; c < d; ++c) out[c * 3] = in[c];
    }
  std::vector<float> x(static_cast<size_t>(positions) * d);
  weights.conv2.apply_gelu(columns.data(), positions, x.data());
  // A shorter input uses just the first rows of the position table, which must hold at least
  // `positions` of them.
  for (size_t i = 0; i < x.size(); ++i) x[i] += weights.encoder_positions[i];

  std::vector<float> normed(x.size()), q(x.size()), k(x.size()), v(x.size()), attended(x.size());
  std::vector<float> hidden(static_cast<size_t>(positions) * config.encoder_ffn_dim);
  std::vector<float> scratch;
  for (const EncoderLayerWeights& layer : weights.encoder_layers) {
    layer_norm(x.data(), positions, d, layer.attention_norm, normed.data());
    layer.attention.q.apply(normed.data(), positions, q.data());
    layer.attention.k.apply(normed.data(), positions, k.data());
    layer.attention.v.apply(normed.data(), positions, v.data());
    // Queries, keys and values all come from the same normed rows, and each position meets all
    // `positions` keys.
    multi_head_attention(q.data(), positions, k.data(), v.data(), positions,
                         config.encoder_attention_heads, d, -1, attended.data(), scratch);
    layer.attention.out.add_to(attended.data(), positions, normed.data(), x.data());

    layer_norm(x.data(), positions, d, layer.ffn_norm, normed.data());
    layer.fc1.apply_gelu(normed.data(), positions, hidden.data());
    layer.fc2.add_to(hidden.data(), positions, normed.data(), x.data());
  }
  // Runs in place, which layer_norm permits, as no residual needs the old x any more.
  layer_norm(x.data(), positions, d, weights.encoder_norm, x.data());
  return x;
}

}  // namespace voxtari::speech
