/*
 * Computes y = A x + b for a column-major A by adding scaled columns. One inline body is compiled
 * twice, once plain and once with AVX2 and FMA enabled. A function pointer set during static
 * initialisation from the CPU's features routes matrixVectorColumnMajor to one of the two.
 * matrixVectorVariants lists every build the CPU can run, for tests.
 */
#include "platform/speech/MatrixVector.h"

#include <cstddef>

namespace orvella::speech {

namespace {

// Four columns per pass keep y in registers longer than one axpy per column would.
__attribute__((always_inline)) inline void multiplyAdd(const float* __restrict a, int rows, int cols,
                                                       const float* __restrict x, const float* __restrict b,
                                                       float* __restrict y) {
  // y starts as b, and each column j, stored from j * rows, then adds A[:, j] * x[j]. The restrict
  // pointers mean no buffer may overlap another.
  for (int i = 0; i < rows; ++i) y[i] = b[i];
  int j = 0;
  for (; j + 4 <= cols; j += 4) {
    const float* a0 = a + std::size_t(j) * std::size_t(rows);
    const float* a1 = a0 + rows;
    const float* a2 = a1 + rows;
    const float* a3 = a2 + rows;
    const float x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
    for (int i = 0; i < rows; ++i) y[i] += a0[i] * x0 + a1[i] * x1 + a2[i] * x2 + a3[i] * x3;
  }
  // Leftover columns: with 37 columns, nine passes of four cover 36 and this loop adds the last
  // one.
  for (; j < cols; ++j) {
    const float* a0 = a + std::size_t(j) * std::size_t(rows);
    for (int i = 0; i < rows; ++i) y[i] += a0[i] * x[j];
  }
}

void baseline(const float* a, int rows, int cols, const float* x, const float* b, float* y) {
  multiplyAdd(a, rows, cols, x, b, y);
}

__attribute__((target("avx2,fma"))) void avx2(const float* a, int rows, int cols, const float* x,
                                               const float* b, float* y) {
  multiplyAdd(a, rows, cols, x, b, y);
}

bool hasAvx2() {
  // GCC requires __builtin_cpu_init before __builtin_cpu_supports when the check runs during
  // static initialisation.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Chosen during static initialisation, so no call on the audio thread ever decides.
const MatrixVectorKernel chosen = hasAvx2() ? avx2 : baseline;

}  // namespace

void matrixVectorColumnMajor(const float* a, int rows, int cols, const float* x, const float* b, float* y) {
  chosen(a, rows, cols, x, b, y);
}

std::vector<MatrixVectorVariant> matrixVectorVariants() {
  std::vector<MatrixVectorVariant> v{{"baseline", baseline}};
  if (hasAvx2()) v.push_back({"avx2", avx2});
  return v;
}

}  // namespace orvella::speech
