#pragma once
// The EnumFormat param of an audio stream: raw audio in one sample format, rate and channel count
// (mono, or front left and right for two channels), built into the caller's pod buffer.
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdint>

namespace orvella::pipewire {

inline const spa_pod* buildRawAudioFormat(spa_pod_builder& builder, spa_audio_format format, std::uint32_t rate,
                                          std::uint32_t channels) {
  spa_audio_info_raw info{};
  info.format = format;
  info.rate = rate;
  info.channels = std::clamp<std::uint32_t>(channels, 1, SPA_AUDIO_MAX_CHANNELS);
  if (info.channels == 2) {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  } else if (info.channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  }
  return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace orvella::pipewire
