#pragma once

namespace voxtari::speech {

// The widest of the engine's own kernels this CPU runs, chosen once:
// AVX-512, AVX2 with FMA, or plain C++. VOXTARI_SPEECH_MAX_ISA=avx2 (or
// "portable") caps it, to measure here what a CPU without AVX-512 gets; with
// ONEDNN_MAX_CPU_ISA=AVX2 the matrix library is capped the same way.
//
// Thread safety: any thread.
enum class KernelLevel { portable, avx2, avx512 };
KernelLevel kernel_level();

}  // namespace voxtari::speech
