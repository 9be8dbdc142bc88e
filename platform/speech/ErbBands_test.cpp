#include "platform/speech/ErbBands.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

#include "platform/speech/ModelError.h"

namespace orvella::speech {
namespace {

TEST(ErbBands, EveryBinBelongsToOneBandOfAtLeastTheMinimumWidth) {
  const std::vector<int> widths = erbBandWidths(48000, 960, 32, 2);
  ASSERT_EQ(widths.size(), 32u);
  EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), 481);
  for (int w : widths) EXPECT_GE(w, 2);
}

// Settings no layout fits are refused before any arithmetic on them, however large (the product
// of bands and minimum width once overflowed an int).
TEST(ErbBands, SettingsWithoutALayoutAreRefusedWithoutOverflow) {
  struct Case {
    int sampleRate, fftSize, bands, minBins;
  } cases[] = {
      {48000, 262144, 65536, 32768}, {48000, 960, INT_MAX, INT_MAX}, {48000, 960, 32, 16},
      {48000, 960, 0, 2},            {48000, 960, 32, 0},             {0, 960, 32, 2},
      {48000, 1, 32, 2},             {48000, 960, 482, 1},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(erbBandWidths(c.sampleRate, c.fftSize, c.bands, c.minBins), ModelError)
        << c.sampleRate << " " << c.fftSize << " " << c.bands << " " << c.minBins;
  }
}

}  // namespace
}  // namespace orvella::speech
