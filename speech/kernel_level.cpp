/*
 * Asks the CPU for its vector extensions, applies the cap from the environment, and keeps the
 * answer for the life of the process.
 */
#include "speech/kernel_level.h"

#include <cstdlib>
#include <string_view>

namespace voxtari::speech {
namespace {

KernelLevel detect() {
  KernelLevel level = KernelLevel::portable;
#if defined(__GNUC__) && defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) level = KernelLevel::avx2;
  if (__builtin_cpu_supports("avx512f")) level = KernelLevel::avx512;
#endif
  const char* cap = std::getenv("VOXTARI_SPEECH_MAX_ISA");
  if (!cap) return level;
  const std::string_view name(cap);
  if (name == "portable") return KernelLevel::portable;
  // A cap only lowers the level, by the enum's order; other names change nothing.
  if (name == "avx2" && level > KernelLevel::avx2) return KernelLevel::avx2;
  return level;
}

}  // namespace

KernelLevel kernel_level() {
  static const KernelLevel level = detect();
  return level;
}

}  // namespace voxtari::speech
