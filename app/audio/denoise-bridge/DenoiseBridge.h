#pragma once
/* The speech-enhancement bridge: the audio engine's only way to the voice-isolation runtime.
 * Five C functions over one opaque handle; the model is the archive embedded in the program.
 *
 * Threads: ov_df_create() is slow (it inflates and builds the model): call it off the main and
 * render threads. A handle is used by one thread at a time; ov_df_process_frame() and
 * ov_df_set_atten_lim() neither allocate nor lock. Handles are independent. No function lets an
 * exception out. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvDfState OvDfState;

/* A runtime for one mono 48 kHz stream with the given attenuation limit in dB (sign ignored:
 * 100 or more means no limit, below 0.01 passes the input through), or null when the archive,
 * the model or the runtime fails. */
OvDfState* ov_df_create(float atten_lim_db);
/* Samples per hop (480 for the embedded model); 0 for null. */
size_t ov_df_frame_length(OvDfState* state);
/* One hop from `input` to `output` (distinct buffers of ov_df_frame_length samples). Returns the
 * hop's local SNR estimate in dB, or -1000 for a null handle (nothing touched) or a failed hop
 * (the input is then copied to the output). */
float ov_df_process_frame(OvDfState* state, const float* input, float* output);
/* Replaces the attenuation limit from the next hop on; null is ignored. */
void ov_df_set_atten_lim(OvDfState* state, float atten_lim_db);
/* Destroys the runtime; null is ignored. */
void ov_df_free(OvDfState* state);

#ifdef __cplusplus
}

#include <cstdint>
#include <optional>
#include <span>

namespace orvella::denoise {

// The runtime's setting for a limit of `db`: none (no limit) at |db| >= 100 (or NaN), a mixing
// factor of 1 (pass-through) below 0.01, else 10^(-|db| / 20).
std::optional<float> attenuationFactorFor(float db);
// ov_df_create over other archive bytes (tests, and the embedded archive for ov_df_create).
OvDfState* createFromArchive(std::span<const std::uint8_t> archive, float attenLimDb) noexcept;

}  // namespace orvella::denoise
#endif
