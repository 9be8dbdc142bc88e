#pragma once
// The dense products that dominate each hop: the recurrent layers' matrix-vector products and
// the convolutions' weight-matrix products. Two builds of the same plain loops, one for the
// baseline x86-64 instruction set and one for AVX2/FMA, are picked once at start-up from what the
// CPU offers, so the program needs no special CPU. No Eigen here: Eigen code built for two
// instruction sets would break the ODR.
//
// Threads: any; the kernels are pure functions and allocate nothing.
#include <vector>

namespace orvella::speech {

// y = A x + b, A column-major (rows x cols).
void matrixVectorColumnMajor(const float* a, int rows, int cols, const float* x, const float* b, float* y);
// out = W X + bias, W row-major (rows x depth), X row-major (depth x cols), bias per row (or null).
void matrixMultiplyRowMajor(const float* w, int rows, int depth, const float* x, int cols, const float* bias,
                            float* out);

// Tests: every build this CPU can run, by name.
struct DenseKernelVariant {
  const char* name;
  void (*matrixVector)(const float*, int, int, const float*, const float*, float*);
  void (*matrixMultiply)(const float*, int, int, const float*, int, const float*, float*);
};
std::vector<DenseKernelVariant> denseKernelVariants();

}  // namespace orvella::speech
