/*
 * Runs the two dense kernels through one build chosen at static initialisation. The same inline
 * loops are compiled twice, once plainly and once under an AVX2/FMA target attribute, and hasAvx2
 * picks which pair the public entry points call. denseKernelVariants lists every build the CPU can
 * run, so tests can compare them with each other.
 */
#include "platform/speech/DenseKernels.h"

#include <cstddef>

namespace orvella::speech {

namespace {

// Four columns per pass keep y in registers longer than one axpy per column would.
__attribute__((always_inline)) inline void matrixVectorLoops(const float* __restrict a, int rows, int cols,
                                                             const float* __restrict x, const float* __restrict b,
                                                             float* __restrict y) {
  // y starts at b so that every column only adds into it; b and y hold rows values.
  for (int i = 0; i < rows; ++i) y[i] = b[i];
  int j = 0;
  // In column-major order column j starts at j x rows, and four columns' contributions are added
  // in one pass over y; e.g. with 37 columns, nine passes cover columns 0 to 35 and the remainder
  // loop does column 36.
  for (; j + 4 <= cols; j += 4) {
    const float* a0 = a + std::size_t(j) * std::size_t(rows);
    const float* a1 = a0 + rows;
    const float* a2 = a1 + rows;
    const float* a3 = a2 + rows;
    const float x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
    for (int i = 0; i < rows; ++i) y[i] += a0[i] * x0 + a1[i] * x1 + a2[i] * x2 + a3[i] * x3;
  }
  // Handles the last cols mod 4 columns one at a time.
  for (; j < cols; ++j) {
    const float* a0 = a + std::size_t(j) * std::size_t(rows);
    for (int i = 0; i < rows; ++i) y[i] += a0[i] * x[j];
  }
}

// Each output row accumulates four input rows per pass, vectorised along the row.
__attribute__((always_inline)) inline void matrixMultiplyLoops(const float* __restrict w, int rows, int depth,
                                                               const float* __restrict x, int cols,
                                                               const float* __restrict bias,
                                                               float* __restrict out) {
  // Row r of the output starts at its bias, or zero without one, then accumulates w[r][k] times
  // row k of X.
  for (int r = 0; r < rows; ++r) {
    float* o = out + std::size_t(r) * std::size_t(cols);
    const float* wr = w + std::size_t(r) * std::size_t(depth);
    const float b = bias ? bias[r] : 0.0f;
    for (int f = 0; f < cols; ++f) o[f] = b;
    int k = 0;
    // E.g. a depth of 9 takes two passes of four rows, and k = 8 goes through the remainder loop.
    for (; k + 4 <= depth; k += 4) {
      const float* x0 = x + std::size_t(k) * std::size_t(cols);
      const float* x1 = x0 + cols;
      const float* x2 = x1 + cols;
      const float* x3 = x2 + cols;
      const float w0 = wr[k], w1 = wr[k + 1], w2 = wr[k + 2], w3 = wr[k + 3];
      for (int f = 0; f < cols; ++f) o[f] += w0 * x0[f] + w1 * x1[f] + w2 * x2[f] + w3 * x3[f];
    }
    for (; k < depth; ++k) {
      const float* x0 = x + std::size_t(k) * std::size_t(cols);
      for (int f = 0; f < cols; ++f) o[f] += wr[k] * x0[f];
    }
  }
}

void matrixVectorBaseline(const float* a, int rows, int cols, const float* x, const float* b, float* y) {
  matrixVectorLoops(a, rows, cols, x, b, y);
}
// The target attribute compiles the same inlined loops with AVX2 and FMA available; it is reached
// only where hasAvx2 holds.
__attribute__((target("avx2,fma"))) void matrixVectorAvx2(const float* a, int rows, int cols, const float* x,
                                                           const float* b, float* y) {
  matrixVectorLoops(a, rows, cols, x, b, y);
}
void matrixMultiplyBaseline(const float* w, int rows, int depth, const float* x, int cols, const float* bias,
                            float* out) {
  matrixMultiplyLoops(w, rows, depth, x, cols, bias, out);
}
__attribute__((target("avx2,fma"))) void matrixMultiplyAvx2(const float* w, int rows, int depth, const float* x,
                                                             int cols, const float* bias, float* out) {
  matrixMultiplyLoops(w, rows, depth, x, cols, bias, out);
}

// Both features are required because the AVX2 build may use either; __builtin_cpu_init has to run
// before __builtin_cpu_supports when this runs during static initialisation.
bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Chosen during static initialisation, so no call on the audio thread ever decides.
const DenseKernelVariant chosen = hasAvx2() ? DenseKernelVariant{"avx2", matrixVectorAvx2, matrixMultiplyAvx2}
                                            : DenseKernelVariant{"baseline", matrixVectorBaseline, matrixMultiplyBaseline};

}  // namespace

// Each call goes through the build fixed in chosen, with no CPU check per call.
void matrixVectorColumnMajor(const float* a, int rows, int cols, const float* x, const float* b, float* y) {
  chosen.matrixVector(a, rows, cols, x, b, y);
}

void matrixMultiplyRowMajor(const float* w, int rows, int depth, const float* x, int cols, const float* bias,
                            float* out) {
  chosen.matrixMultiply(w, rows, depth, x, cols, bias, out);
}

std::vector<DenseKernelVariant> denseKernelVariants() {
  std::vector<DenseKernelVariant> v{{"baseline", matrixVectorBaseline, matrixMultiplyBaseline}};
  // The baseline is always listed, and the AVX2 build only where this CPU runs it.
  if (hasAvx2()) v.push_back({"avx2", matrixVectorAvx2, matrixMultiplyAvx2});
  return v;
}

}  // namespace orvella::speech
