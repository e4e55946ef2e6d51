#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voxtari::audio {

// Mixes an interleaved float block down to one channel of signed 16-bit
// samples: each frame (a shorter last frame counts too) becomes the mean of
// its samples, summed in order in a float; the value is scaled by 32767,
// saturated to the 16-bit range and truncated toward zero; NaN gives 0.
// A channel count of 0 gives an empty result.
//
// Thread safety: pure; allocates only the returned vector (for files: the
// capture converts with convert_block_into).
std::vector<int16_t> convert_block(std::span<const float> interleaved, unsigned channels);

// How many samples convert_block gives for that many interleaved samples.
//
// Thread safety: pure.
size_t converted_length(size_t interleaved_samples, unsigned channels);

// convert_block's samples written to `out`, which has room for
// converted_length of them; allocates nothing.
//
// Thread safety: pure; runs on the capture delivery thread.
void convert_block_into(std::span<const float> interleaved, unsigned channels, int16_t* out);

// The instruction sets the conversion may use, narrowest first; it uses the
// widest the processor has.
enum class VectorPath { scalar, sse2, avx2, avx512 };

// Thread safety: any thread.
VectorPath widest_vector_path();

// convert_block_into using no wider path than `path` (each must give the same
// samples).
//
// Thread safety: pure.
void convert_block_into(std::span<const float> interleaved, unsigned channels, int16_t* out,
                        VectorPath path);

}  // namespace voxtari::audio
