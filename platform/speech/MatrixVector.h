#pragma once
// y = A x + b for a column-major A: the recurrent layers' products, which dominate each hop.
// Two builds of the same plain loops: one for the baseline x86-64 instruction set and one for
// AVX2/FMA, picked once at start-up from what the CPU offers, so the program needs no special
// CPU. No Eigen here: Eigen code built for two instruction sets would break the ODR.
#include <vector>

namespace orvella::speech {

using MatrixVectorKernel = void (*)(const float* a, int rows, int cols, const float* x, const float* b,
                                    float* y);

void matrixVectorColumnMajor(const float* a, int rows, int cols, const float* x, const float* b, float* y);

// Tests: every build this CPU can run, by name.
struct MatrixVectorVariant {
  const char* name;
  MatrixVectorKernel kernel;
};
std::vector<MatrixVectorVariant> matrixVectorVariants();

}  // namespace orvella::speech
