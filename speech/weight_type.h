#pragma once

namespace voxtari::speech {

// How narrow the decoder's per-token weights are kept.
enum class WeightType { float32, bfloat16, int8 };

}  // namespace voxtari::speech
