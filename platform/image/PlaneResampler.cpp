#include "platform/image/PlaneResampler.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvella {

PlaneResampler::PlaneResampler(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight,
                               int channels)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      destinationWidth_(destinationWidth),
      destinationHeight_(destinationHeight),
      channels_(channels),
      rows_(sourceHeight, destinationHeight),
      columns_(sourceWidth, destinationWidth),
      row_(static_cast<std::size_t>(sourceWidth) * static_cast<std::size_t>(channels)) {
  // A shrink's taps are one partial row, whole rows of equal weight, another partial row: the
  // whole rows are summed as integers and weighted once.
  runStart_.push_back(0);
  for (int i = 0; i < destinationHeight; ++i) {
    for (const Resampler::Tap* t = rows_.begin(i); t != rows_.end(i);) {
      Run run{t->index, 0, t->weight};
      while (t != rows_.end(i) && t->weight == run.weight && t->index == run.firstRow + run.rows && run.rows < kMaxRunRows) {
        ++run.rows;
        ++t;
      }
      runs_.push_back(run);
    }
    runStart_.push_back(static_cast<int>(runs_.size()));
  }
}

namespace {

// Rounded to the nearest code, limited to 0...255.
std::uint8_t toCode(float v) {
  v = v > 0.0f ? v : 0.0f;
  return static_cast<std::uint8_t>(v < 255.0f ? v + 0.5f : 255.0f);
}

// row[x] (+)= weight x (the sum of `rows` source rows from `first`) for x in [from, to).
void addRun(const std::uint8_t* first, std::size_t stride, int rows, float weight, float* row, int from, int to,
            bool assign) {
  for (int x = from; x < to; ++x) {
    unsigned sum = 0;
    for (int r = 0; r < rows; ++r) sum += first[static_cast<std::size_t>(r) * stride + x];
    row[x] = (assign ? 0.0f : row[x]) + weight * static_cast<float>(sum);
  }
}

#if defined(__x86_64__)
// The vertical pass's vector loop thirty-two codes a step, for processors with AVX2: the same
// operations in the same order in every lane as the sixteen-code loop (the same floats). Returns
// how many codes it did.
template <class Run>
__attribute__((target("avx2"))) int verticalRuns32(const std::uint8_t* source, std::size_t stride, const Run* runs,
                                                   int runCount, float* row, int n) {
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    // Per 128-bit half: codes 0-3, 4-7, 8-11, 12-15 of that half.
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int k = 0; k < runCount; ++k) {
      const Run& run = runs[k];
      const std::uint8_t* s = source + static_cast<std::size_t>(run.firstRow) * stride + x;
      __m256i lo = zero, hi = zero;
      for (int r = 0; r < run.rows; ++r, s += stride) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(v, zero));
        hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(v, zero));
      }
      const __m256 w = _mm256_set1_ps(run.weight);
      acc[0] = _mm256_add_ps(acc[0], _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(lo, zero))));
      acc[1] = _mm256_add_ps(acc[1], _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(lo, zero))));
      acc[2] = _mm256_add_ps(acc[2], _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(hi, zero))));
      acc[3] = _mm256_add_ps(acc[3], _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(hi, zero))));
    }
    _mm256_storeu_ps(row + x, _mm256_permute2f128_ps(acc[0], acc[1], 0x20));
    _mm256_storeu_ps(row + x + 8, _mm256_permute2f128_ps(acc[2], acc[3], 0x20));
    _mm256_storeu_ps(row + x + 16, _mm256_permute2f128_ps(acc[0], acc[1], 0x31));
    _mm256_storeu_ps(row + x + 24, _mm256_permute2f128_ps(acc[2], acc[3], 0x31));
  }
  return x;
}

bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

void PlaneResampler::resample(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* destination,
                              std::size_t destinationStride) {
  const int n = sourceWidth_ * channels_;
  float* row = row_.data();
  for (int i = 0; i < destinationHeight_; ++i) {
    const Run* runs = runs_.data() + runStart_[static_cast<std::size_t>(i)];
    const int runCount = runStart_[static_cast<std::size_t>(i) + 1] - runStart_[static_cast<std::size_t>(i)];
    int x = 0;
#if defined(__x86_64__)
    if (hasAvx2()) x = verticalRuns32(source, sourceStride, runs, runCount, row, n);
#endif
#if defined(__SSE2__)
    // Sixteen codes at a time: each run's rows summed in 16 bits, then weighted in floats.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
      __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
      for (int k = 0; k < runCount; ++k) {
        const Run& run = runs[k];
        const std::uint8_t* s = source + static_cast<std::size_t>(run.firstRow) * sourceStride + x;
        __m128i lo = zero, hi = zero;
        for (int r = 0; r < run.rows; ++r, s += sourceStride) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
          lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
          hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        const __m128 w = _mm_set1_ps(run.weight);
        acc[0] = _mm_add_ps(acc[0], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero))));
        acc[1] = _mm_add_ps(acc[1], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero))));
        acc[2] = _mm_add_ps(acc[2], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero))));
        acc[3] = _mm_add_ps(acc[3], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))));
      }
      for (int q = 0; q < 4; ++q) _mm_storeu_ps(row + x + 4 * q, acc[q]);
    }
#endif
    for (int k = 0; k < runCount; ++k) {
      const Run& run = runs[k];
      addRun(source + static_cast<std::size_t>(run.firstRow) * sourceStride, sourceStride, run.rows, run.weight, row, x,
             n, k == 0);
    }
    std::uint8_t* out = destination + static_cast<std::size_t>(i) * destinationStride;
    if (channels_ == 2) {
      horizontal<2>(row, out);
    } else if (channels_ == 1) {
      horizontal<1>(row, out);
    } else {
      for (int j = 0; j < destinationWidth_; ++j) {
        for (int c = 0; c < channels_; ++c) {
          float sum = 0.0f;
          for (const Resampler::Tap* t = columns_.begin(j); t != columns_.end(j); ++t) {
            sum += t->weight * row[t->index * channels_ + c];
          }
          out[j * channels_ + c] = toCode(sum);
        }
      }
    }
  }
}

// The covered columns of a row of C interleaved channels, every channel in the same pass (their
// sums, independent of one another, proceed side by side).
template <int C>
void PlaneResampler::horizontal(const float* row, std::uint8_t* out) const {
  for (int j = 0; j < destinationWidth_; ++j) {
    float sum[C] = {};
    for (const Resampler::Tap* t = columns_.begin(j); t != columns_.end(j); ++t) {
      const float* p = row + t->index * C;
      for (int c = 0; c < C; ++c) sum[c] += t->weight * p[c];
    }
    for (int c = 0; c < C; ++c) out[j * C + c] = toCode(sum[c]);
  }
}

}  // namespace orvella
