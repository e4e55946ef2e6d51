#pragma once

#include <vector>

#include "speech/whisper_weights.h"

namespace voxtari::speech {

// The audio encoder over `frames` log-mel frames ([mel bin][frame]): the
// two-convolution stem (the second halves the frame rate), the learned
// positions, the pre-norm transformer layers and the final norm. Any even
// number of frames up to twice the positions the model has works: a shorter
// context than Whisper's 30 s costs far less and is what the engine feeds.
//
// Returns [frames / 2][d_model].
//
// Thread safety: any thread; the products run on the threads of
// set_matmul_threads().
std::vector<float> encode_audio(const WhisperWeights& weights, const float* mel, int frames);

}  // namespace voxtari::speech
