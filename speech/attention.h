#pragma once

#include <vector>

namespace voxtari::speech {

// Scaled dot-product attention over `heads` heads of width d / heads:
// q [queries x d], k and v [keys x d], out [queries x d], rows d apart.
// With `causal_start` >= 0, query i stands at position causal_start + i and
// sees the keys up to that position only. `scratch` is reused between calls.
//
// Thread safety: any thread, on distinct buffers.
void multi_head_attention(const float* q, int queries, const float* k, const float* v, int keys,
                          int heads, int d, int causal_start, float* out,
                          std::vector<float>& scratch);

}  // namespace voxtari::speech
