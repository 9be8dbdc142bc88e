/*
 * Implements the C bridge: each handle wraps one speech enhancer built from the gzip-compressed
 * model archive, which is read in memory, together with the attenuation setting and fixed
 * local-SNR thresholds. Creation, processing and limit changes catch every exception and report
 * failure as a null handle or the -1000 sentinel, and a failed hop still fills the output with its
 * input.
 */
#include "app/audio/denoise-bridge/DenoiseBridge.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/audio/denoise-bridge/EmbeddedModelArchive.h"
#include "app/audio/denoise-bridge/ModelArchive.h"
#include "platform/speech/SpeechEnhancer.h"

// Owns the enhancer; deleting the handle in ov_df_free destroys it.
struct OvDfState {
  std::unique_ptr<orvella::speech::SpeechEnhancer> enhancer;
};

namespace orvella::denoise {

namespace {
constexpr float kFailed = -1000.0f;
// Local-SNR stages of the runtime: below -15 dB a hop is noise only; above 35 dB it is clean
// speech and neither stage runs. The model's estimate never leaves (-15, 35).
constexpr float kMinDbThreshold = -15.0f;
constexpr float kMaxDbErbThreshold = 35.0f;
constexpr float kMaxDbDfThreshold = 35.0f;
}  // namespace

// Example: 6 dB gives 10^(-0.3) ≈ 0.501, and -30 dB gives the same 0.0316 as 30 dB because the
// sign is dropped first.
std::optional<float> attenuationFactorFor(float db) {
  const float level = std::fabs(db);
  if (!(level < 100.0f)) return std::nullopt;  // also NaN
  if (level < 0.01f) return 1.0f;
  return std::pow(10.0f, -level / 20.0f);
}

// Returns null instead of throwing when the archive does not read or the enhancer refuses its
// files, for instance an archive without config.ini.
OvDfState* createFromArchive(std::span<const std::uint8_t> archive, float attenLimDb) noexcept {
  try {
    const auto model = ModelArchive::read(archive);
    if (!model) return nullptr;
    speech::SpeechEnhancer::Settings settings;
    settings.attenuationFactor = attenuationFactorFor(attenLimDb);
    settings.minDbThreshold = kMinDbThreshold;
    settings.maxDbErbThreshold = kMaxDbErbThreshold;
    settings.maxDbDfThreshold = kMaxDbDfThreshold;
    auto enhancer = speech::SpeechEnhancer::create(model->files(), settings);
    if (!enhancer) return nullptr;
    return new OvDfState{std::move(enhancer)};
  } catch (...) {
    return nullptr;
  }
}

}  // namespace orvella::denoise

extern "C" {

OvDfState* ov_df_create(float atten_lim_db) {
  return orvella::denoise::createFromArchive(orvella::denoise::embeddedModelArchive(), atten_lim_db);
}

size_t ov_df_frame_length(OvDfState* state) {
  return state ? size_t(state->enhancer->hopSize()) : 0;
}

float ov_df_process_frame(OvDfState* state, const float* input, float* output) {
  if (!state) return orvella::denoise::kFailed;
  // The hop size is read before the try so that the fallback copy below knows its length even when
  // processing throws.
  const std::size_t n = std::size_t(state->enhancer->hopSize());
  try {
    if (const auto lsnr = state->enhancer->processHop(input, output)) return *lsnr;
  } catch (...) {
  }
  std::copy_n(input, n, output);
  return orvella::denoise::kFailed;
}

void ov_df_set_atten_lim(OvDfState* state, float atten_lim_db) {
  if (state) state->enhancer->setAttenuationFactor(orvella::denoise::attenuationFactorFor(atten_lim_db));
}

void ov_df_free(OvDfState* state) { delete state; }

}  // extern "C"
