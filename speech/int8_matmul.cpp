/*
 * Multiplies float activations by a matrix of 8-bit weights, and makes such matrices from floats.
 * quantize_to_int8 fills values and scales; the three kernels then compute the same product, each
 * for a range of weight rows and a block of input vectors, which lets run_row_kernel hand them
 * parts of the work. int8_matmul_nt uses the kernel picked on first use, int8_matmul_nt_on one
 * asked for by name. All kernels sum a group's products first and apply its scale once, but add in
 * different orders, so their results may differ in the last bits.
 */
#include "speech/int8_matmul.h"

#include <algorithm>
#include <cmath>

#include "speech/matmul_clock.h"
#include "speech/row_kernels.h"

#if defined(__GNUC__) && defined(__x86_64__)
#ifndef __clang__
// GCC 12's AVX-512 headers start results from _mm512_undefined_*(), which its
// flow analysis then reports as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
// Defined only where the compiler has both the x86 intrinsics and per-function targets; elsewhere
// the portable kernel is the only one.
#define VOXTARI_X86_KERNELS 1
#endif

namespace voxtari::speech {
namespace {

using detail::x_block;

// `count` vectors of w.cols floats lie one after another in x. Only columns first to last - 1 of y
// are written, so calls on separate row ranges never write the same element.
void portable_kernel(const Int8Matrix& w, const float* x, int count, int first, int last, float* y,
                     int y_stride) {
  const int cols = w.cols, groups = w.groups();
  for (int r = first; r < last; ++r) {
    // Widened to size_t before multiplying, as the offset into a large matrix can exceed an int.
    const int8_t* row = w.values.data() + static_cast<size_t>(r) * cols;
    const float* scales = w.scales.data() + static_cast<size_t>(r) * groups;
    for (int i = 0; i < count; ++i) {
      const float* in = x + static_cast<size_t>(i) * cols;
      float sum = 0;
      for (int g = 0; g < groups; ++g) {
        // The last group may be short: with 70 columns there are 3 groups, and group 2 covers
        // columns 64 to 69.
        const int end = std::min(cols, (g + 1) * Int8Matrix::group);
        float part = 0;
        for (int c = g * Int8Matrix::group; c < end; ++c)
          part += static_cast<float>(row[c]) * in[c];
        sum += part * scales[g];
      }
      y[static_cast<size_t>(i) * y_stride + r] = sum;
    }
  }
}

// The last group, when cols is not a multiple of 32, in plain code.
inline float tail_group(const int8_t* row, const float* scales, const float* in, int cols) {
  // With 70 columns this is group 2, columns 64 to 69. When cols is a multiple of 32 there is no
  // such group and scales[g] would lie past the row's own scales, so callers first check whole <
  // groups.
  const int g = cols / Int8Matrix::group;
  float part = 0;
  for (int c = g * Int8Matrix::group; c < cols; ++c) part += static_cast<float>(row[c]) * in[c];
  return part * scales[g];
}

#ifdef VOXTARI_X86_KERNELS
// The target attribute allows AVX-512 instructions in this function alone, so the rest of the file
// still runs on older CPUs. It must be called only where the CPU has them.
__attribute__((target("avx512f"))) void avx512_kernel(const Int8Matrix& w, const float* x,
                                                      int count, int first, int last, float* y,
                                                      int y_stride) {
  const int cols = w.cols, groups = w.groups(), whole = cols / Int8Matrix::group;
  for (int r = first; r < last; ++r) {
    const int8_t* row = w.values.data() + static_cast<size_t>(r) * cols;
    const float* scales = w.scales.data() + static_cast<size_t>(r) * groups;
    // One running sum per input vector, so count must not exceed x_block. Taking several inputs
    // together means each weight is loaded and widened once for all of them.
    __m512 sums[x_block];
    for (int i = 0; i < count; ++i) sums[i] = _mm512_setzero_ps();
    for (int g = 0; g < whole; ++g) {
      const int c = g * Int8Matrix::group;
      const __m512 low = _mm512_cvtepi32_ps(
          _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c))));
      const __m512 high = _mm512_cvtepi32_ps(
          _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c + 16))));
      const __m512 scale = _mm512_set1_ps(scales[g]);
      for (int i = 0; i < count; ++i) {
        const float* in = x + static_cast<size_t>(i) * cols + c;
        // Each of the 16 lanes gets two products, one from either half of the group. The group's
        // scale is applied to that part before it joins the sum, because the next group has
        // another scale.
        const __m512 part = _mm512_fmadd_ps(high, _mm512_loadu_ps(in + 16),
                                            _mm512_mul_ps(low, _mm512_loadu_ps(in)));
        sums[i] = _mm512_fmadd_ps(part, scale, sums[i]);
      }
    }
    for (int i = 0; i < count; ++i) {
      // The lanes are added together only here, once per row and input, as that is slow compared
      // with the additions lane by lane.
      float sum = _mm512_reduce_add_ps(sums[i]);
      if (whole < groups) sum += tail_group(row, scales, x + static_cast<size_t>(i) * cols, cols);
      y[static_cast<size_t>(i) * y_stride + r] = sum;
    }
  }
}

// Eight signed bytes to eight floats; it reads exactly 8 bytes, so the last call for a whole group
// stays inside the row.
__attribute__((target("avx2,fma"))) inline __m256 widen8(const int8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

__attribute__((target("avx2,fma"))) void avx2_kernel(const Int8Matrix& w, const float* x, int count,
                                                     int first, int last, float* y, int y_stride) {
  const int cols = w.cols, groups = w.groups(), whole = cols / Int8Matrix::group;

  for (int r = first; r < last; ++r) {
    const int8_t* row = w.values.data() + static_cast<size_t>(r) * cols;
    const float* scales = w.scales.data() + static_cast<size_t>(r) * groups;
    __m256 sums[x_block];
    for (int i = 0; i < count; ++i) sums[i] = _mm256_setzero_ps();
    for (int g = 0; g < whole; ++g) {
      const int c = g * Int8Matrix::group;
      // The 32 weights of a group fill four registers of 8 floats, held while every input of the
      // block goes past them.
      const __m256 w0 = widen8(row + c), w1 = widen8(row + c + 8), w2 = widen8(row + c + 16),
                   w3 = widen8(row + c + 24);
      const __m256 scale = _mm256_set1_ps(scales[g]);
      for (int i = 0; i < count; ++i) {
        const float* in = x + static_cast<size_t>(i) * cols + c;
        __m256 part = _mm256_mul_ps(w0, _mm256_loadu_ps(in));
        part = _mm256_fmadd_ps(w1, _mm256_loadu_ps(in + 8), part);
        part = _mm256_fmadd_ps(w2, _mm256_loadu_ps(in + 16), part);
        part = _mm256_fmadd_ps(w3, _mm256_loadu_ps(in + 24), part);
        sums[i] = _mm256_fmadd_ps(part, scale, sums[i]);
      }
    }
    for (int i = 0; i < count; ++i) {
      // Adds the 8 lanes by halving: upper four onto lower four, then two onto two, then one onto
      // one.
      const __m128 half =
          _mm_add_ps(_mm256_castps256_ps128(sums[i]), _mm256_extractf128_ps(sums[i], 1));
      const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
      float sum = _mm_cvtss_f32(_mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
      if (whole < groups) sum += tail_group(row, scales, x + static_cast<size_t>(i) * cols, cols);
      y[static_cast<size_t>(i) * y_stride + r] = sum;
    }
  }
}
#endif

// Slots in the order portable, AVX2, AVX-512; a null one marks a kernel this build does not have.
const detail::RowKernels<Int8Matrix>& kernels() {
#ifdef VOXTARI_X86_KERNELS
  static const detail::RowKernels<Int8Matrix> all{portable_kernel, avx2_kernel, avx512_kernel};
#else
  static const detail::RowKernels<Int8Matrix> all{portable_kernel, nullptr, nullptr};
#endif
  return all;
}

// Chosen at the first call and kept; initialisation of a local static is thread-safe, so
// concurrent first calls agree.
const auto& kernel() {
  static const auto choice = kernels().best();
  return choice;
}

}  // namespace

Int8Matrix quantize_to_int8(std::span<const float> values, int rows, int cols) {
  // Values and scales both start at zero, so a group skipped below already reads as zeros.
  // `values` must hold rows · cols floats, row after row.
  Int8Matrix m{rows, cols, std::vector<int8_t>(values.size()), {}};
  const int groups = m.groups();
  m.scales.assign(static_cast<size_t>(rows) * groups, 0.0f);
  // Rounded by adding and taking away 1.5 · 2^23 (to nearest, ties to even)
  // rather than by a library call per weight: a model has tens of millions.
  constexpr float round_bias = 12582912.0f;
#pragma omp parallel for if (values.size() > 65536)
  for (int r = 0; r < rows; ++r) {
    for (int g = 0; g < groups; ++g) {
      const size_t begin = static_cast<size_t>(r) * cols + g * Int8Matrix::group;
      const size_t end =
          static_cast<size_t>(r) * cols + std::min(cols, (g + 1) * Int8Matrix::group);
      float largest = 0;
      // std::max keeps `largest` when the comparison with a NaN fails, so a NaN does not count
      // here. An infinity does, and the check below then leaves the whole group at zero.
      for (size_t c = begin; c < end; ++c) largest = std::max(largest, std::fabs(values[c]));
      if (!(largest > 0) || !std::isfinite(largest)) continue;
      // With a largest magnitude of 0.5 the scale is about 0.00394; a weight of 0.2 becomes 0.2 ·
      // 254 = 50.8, stored as 51, and reads back as about 0.2008.
      m.scales[static_cast<size_t>(r) * groups + g] = largest / 127.0f;
      const float inverse = 127.0f / largest;
      for (size_t c = begin; c < end; ++c) {
        // At the size of round_bias neighbouring floats are 1 apart, so the addition itself
        // rounds. The two steps must stay in this order: a compiler allowed to reassociate floats
        // would cancel them.
        const float q =
            std::clamp((values[c] * inverse + round_bias) - round_bias, -127.0f, 127.0f);
        // A NaN passes through the clamp, and converting it to an integer is undefined, so it is
        // stored as 0.
        m.values[c] = static_cast<int8_t>(q == q ? q : 0.0f);
      }
    }
  }
  return m;
}

void int8_matmul_nt(const Int8Matrix& w, const float* x, int m, float* y) {
  detail::MatmulClock clock;
  detail::run_row_kernel(kernel().kernel, w, x, m, y);
}

bool int8_matmul_nt_on(std::string_view name, const Int8Matrix& w, const float* x, int m,
                       float* y) {
  // An empty result means the kernel cannot be used here; y is then left untouched.
  const detail::RowKernel<Int8Matrix> run = kernels().named(name);
  if (!run) return false;
  detail::run_row_kernel(run, w, x, m, y);
  return true;
}

// `out` needs room for w.cols floats. Column 40, for example, takes the row's second scale, as 40
// / 32 is 1.
void widen_int8_row(const Int8Matrix& w, int row, float* out) {
  const int8_t* values = w.values.data() + static_cast<size_t>(row) * w.cols;
  const float* scales = w.scales.data() + static_cast<size_t>(row) * w.groups();
  for (int c = 0; c < w.cols; ++c)
    out[c] = static_cast<float>(values[c]) * scales[c / Int8Matrix::group];
}

const char* int8_kernel_name() {
  return kernel().name;
}

}  // namespace voxtari::speech
