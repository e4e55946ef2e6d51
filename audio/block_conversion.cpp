#include "audio/block_conversion.h"

namespace voxtari::audio {
namespace {

inline int16_t to_pcm16(float value) {
  float scaled = value * 32767.0f;
  // NaN fails both comparisons and is caught last.
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  if (scaled != scaled) return 0;
  return static_cast<int16_t>(scaled);
}

}  // namespace

std::vector<int16_t> convert_block(std::span<const float> interleaved, unsigned channels) {
  if (channels == 0) return {};
  if (channels == 1) {
    std::vector<int16_t> out(interleaved.size());
    for (size_t i = 0; i < interleaved.size(); ++i) out[i] = to_pcm16(interleaved[i]);
    return out;
  }
  const size_t frames = (interleaved.size() + channels - 1) / channels;
  std::vector<int16_t> out(frames);
  const float* sample = interleaved.data();
  size_t remaining = interleaved.size();
  for (size_t frame = 0; frame < frames; ++frame) {
    const size_t count = remaining < channels ? remaining : channels;
    float sum = 0.0f;
    for (size_t c = 0; c < count; ++c) sum += sample[c];
    out[frame] = to_pcm16(sum / static_cast<float>(count));
    sample += count;
    remaining -= count;
  }
  return out;
}

}  // namespace voxtari::audio
