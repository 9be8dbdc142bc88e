#pragma once
// Periodic Hann windows of n points, w[i] = W x (1 - cos(2 pi i / n)):
//  - denormalized: W = 0.5 (peak 1; copies at a hop of n/2 sum to exactly 1);
//  - normalized:   W = 0.8165 (unit mean square, peak 1.633).
#include <cstddef>
#include <vector>

namespace orvella::dsp {

enum class HannWindowKind { denormalized, normalized };

void fillHannWindow(float* out, std::size_t n, HannWindowKind kind);
std::vector<float> hannWindow(std::size_t n, HannWindowKind kind);

}  // namespace orvella::dsp
