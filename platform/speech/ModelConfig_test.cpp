/*
 * Checks ModelConfig::parse against the published model's settings. kConfig is read field by
 * field, and variants built by substituting text are either read or rejected. Each rejection must
 * be a ModelError whose message contains the expected fragment. Every variant starts from a fresh
 * copy of the same valid text.
 */
#include "platform/speech/ModelConfig.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/speech/ModelError.h"

namespace orvella::speech {
namespace {

// The settings of the published model's config.ini that the runtime reads.
const std::string kConfig = R"([train]
model = deepfilternet3

[df]
sr = 48000
fft_size = 960
hop_size = 480
nb_erb = 32
nb_df = 96
norm_tau = 1
min_nb_erb_freqs = 2
df_order = 5
df_lookahead = 2

[deepfilternet]
conv_lookahead = 2
conv_ch = 64
emb_hidden_dim = 256
emb_num_layers = 3
df_hidden_dim = 256
df_num_layers = 2
conv_kernel = 1,3
conv_kernel_inp = 3,3
convt_kernel = 1,3
df_pathway_kernel_size_t = 5
)";

// Applies each replacement in turn to the first occurrence of its `from` text in a copy of
// kConfig; an empty `to` deletes the text, which is how the cases that drop a setting are built.
std::string with(std::initializer_list<std::pair<std::string, std::string>> changes) {
  std::string s = kConfig;
  for (const auto& [from, to] : changes) s.replace(s.find(from), from.size(), to);
  return s;
}

// Shorthand for a single replacement.
std::string with(const std::string& from, const std::string& to) { return with({{from, to}}); }

TEST(ModelConfig, ReadsThePublishedSettings) {
  const ModelConfig c = ModelConfig::parse(kConfig);
  EXPECT_EQ(c.sampleRate, 48000);
  EXPECT_EQ(c.hopSize, 480);
  // fft_size 960 gives 960 / 2 + 1 = 481 bins.
  EXPECT_EQ(c.freqBins(), 481);
  EXPECT_EQ(c.dfOrder, 5);
  EXPECT_EQ(c.convKernelInput.time, 3);
  EXPECT_EQ(c.convKernel.freq, 3);
  EXPECT_FLOAT_EQ(c.normAlpha, 0.99f);  // exp(-0.01) = 0.99005 rounded to three decimals
  EXPECT_EQ(c.embNumLayers, 3);
}

// parse must also find df_order and df_lookahead when only the network section holds them; the
// appended lines fall under [deepfilternet] because it is the last section of kConfig.
TEST(ModelConfig, OlderFilesKeepTheDeepFilterOrderInTheNetworkSection) {
  std::string s = with("df_order = 5\ndf_lookahead = 2\n", "");
  s += "df_order = 5\ndf_lookahead = 2\n";  // appended to [deepfilternet]
  const ModelConfig c = ModelConfig::parse(s);
  EXPECT_EQ(c.dfOrder, 5);
  EXPECT_EQ(c.dfLookahead, 2);
}

// Each case must throw a ModelError whose text contains `mentions`. The fragment is usually the
// key's name. fft_size 1024 against hop 480 is reported by the hop rule instead, since 480 is not
// 1024 / 2. The broken section header is reported by its line number.
TEST(ModelConfig, UnusableSettingsAreRejectedWithTheirName) {
  struct Case {
    std::string text;
    const char* mentions;
  } cases[] = {
      {"", "model"},
      {with("model = deepfilternet3", "model = deepfilternet2"), "deepfilternet2"},
      {with("hop_size = 480\n", ""), "hop_size"},
      {with("nb_df = 96", "nb_df = 9x6"), "nb_df"},
      {with("nb_df = 96", "nb_df = -96"), "nb_df"},
      {with("norm_tau = 1", "norm_tau = nan"), "norm_tau"},
      {with("fft_size = 960", "fft_size = 1024"), "hop"},
      {with("conv_kernel_inp = 3,3", "conv_kernel_inp = 3"), "conv_kernel_inp"},
      {with("df_lookahead = 2", "df_lookahead = 5"), "look-ahead"},
      {"[df\nsr = 1\n", "line 1"},
      // Values whose products would leave an int (nb_erb * min_nb_erb_freqs was 2^31 here).
      {with({{"fft_size = 960", "fft_size = 262144"}, {"hop_size = 480", "hop_size = 131072"},
             {"nb_erb = 32", "nb_erb = 65536"}, {"min_nb_erb_freqs = 2", "min_nb_erb_freqs = 32768"}}),
       "fft_size"},
      {with("nb_erb = 32", "nb_erb = 65536"), "nb_erb"},
      {with("min_nb_erb_freqs = 2", "min_nb_erb_freqs = 32768"), "min_nb_erb_freqs"},
      {with("min_nb_erb_freqs = 2", "min_nb_erb_freqs = 16"), "min_nb_erb_freqs"},  // 32 bands of 16 > 481 bins
      {with("sr = 48000", "sr = 1"), "sr"},
      {with("sr = 48000", "sr = 99999999999"), "sr"},
      {with("conv_ch = 64", "conv_ch = 1000000"), "conv_ch"},
      {with("emb_hidden_dim = 256", "emb_hidden_dim = 65536"), "emb_hidden_dim"},
      {with("df_hidden_dim = 256", "df_hidden_dim = 2147483647"), "df_hidden_dim"},
      {with("emb_num_layers = 3", "emb_num_layers = 1000"), "emb_num_layers"},
      {with("df_num_layers = 2", "df_num_layers = 1000"), "df_num_layers"},
      {with("df_order = 5", "df_order = 40000"), "df_order"},
      {with("df_pathway_kernel_size_t = 5", "df_pathway_kernel_size_t = 100000"), "df_pathway_kernel_size_t"},
      {with("nb_df = 96", "nb_df = 4096"), "nb_df"},
  };
  // ADD_FAILURE is non-fatal, so one accepted case does not hide the rest; an exception other than
  // ModelError escapes the loop and fails the test.
  for (const Case& c : cases) {
    try {
      ModelConfig::parse(c.text);
      ADD_FAILURE() << "accepted a config mentioning " << c.mentions;
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvella::speech
