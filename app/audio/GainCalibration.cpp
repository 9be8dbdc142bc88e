/*
 * Implements the calibration arithmetic as stateless static functions. While a calibration runs,
 * each buffer's peak goes through peakDecibels and then track, with track's output fed back in on
 * the next call. When the run ends, the held speechPeak and noiseFloor go to evaluate, which
 * splits the gain between the device stage and makeup. summary and logLine then render that Result
 * as text.
 */
#include "app/audio/GainCalibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/shell/DebugLog.h"

namespace orvella {
namespace {

// The 192-byte buffer bounds the output; snprintf truncates longer text instead of overrunning it.
std::string format(const char* pattern, double value) {
  char text[192];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

// Makeup covers the part of the trim that the stage could not reach. Trim 28 with stage 10 leaves
// 18, clamped to 12. A trim at or below the stage gives 0.
float GainCalibration::Result::makeupDB() const { return std::min(kMaximumMakeupDB, std::max(0.0f, trim - stageDB)); }

float GainCalibration::peakDecibels(float linearPeak) {
  return std::max(-120.0f, 20.0f * std::log10(std::max(1e-7f, linearPeak)));
}

GainCalibration::Levels GainCalibration::track(const Levels& levels, float decibels) {
  Levels next = levels;
  next.level = decibels;
  // The floor drops at once to any quieter buffer but climbs by only 0.02 dB per buffer, so bursts
  // of speech barely lift it.
  next.noiseFloor = std::min(decibels, levels.noiseFloor + 0.02f);
  const float s = levels.speechPeak;
  if (decibels > s) {
    next.speechPeak = decibels;
  } else if (decibels > s - 18) {
    next.speechPeak = std::max(decibels, s - 0.08f);
  }
  return next;
}

float GainCalibration::rangeTop(const std::optional<AudioValueRange>& range) {
  return range ? std::max(0.0f, static_cast<float>(range->maximum)) : 0.0f;
}

std::pair<float, float> GainCalibration::zone(const std::optional<AudioValueRange>& range) {
  // The lower edge is the target minus the stage's headroom minus 10, limited to −32. A top of 4
  // gives −12 − 4 − 10 = −26.
  return {std::max(-32.0f, kDeliveryTargetDB - rangeTop(range) - 10), kDeliveryTargetDB};
}

std::optional<GainCalibration::Result> GainCalibration::evaluate(float speechPeak, float noiseFloor,
                                                                 const std::optional<AudioValueRange>& range) {
  // The negated comparison also treats a NaN peak as no speech.
  if (!(speechPeak > -50)) return std::nullopt;
  Result r;
  r.speech = speechPeak;
  r.floor = noiseFloor;
  r.need = kDeliveryTargetDB - speechPeak;
  // A floor still at −10 or above means no quiet buffer lowered it from its start at 0, so no cap
  // applies.
  if (noiseFloor < -10) {
    // The cap keeps floor plus trim at or below −48. A floor of −50 allows 2 dB, and a floor above
    // −48 allows none.
    const float cap = std::max(0.0f, -48 - noiseFloor);
    r.trim = std::min(cap, r.need);
  } else {
    r.trim = r.need;
  }
  // A negative trim passes through unchanged as a negative stage.
  r.stageDB = std::min(rangeTop(range), r.trim);
  return r;
}

std::string GainCalibration::summary(const Result& r, float makeupDB) {
  char head[192];
  std::snprintf(head, sizeof head, "Calibrated: speech %.0f dB, noise floor %.0f dB \u2192 %+.0f dB trim",
                static_cast<double>(r.speech), static_cast<double>(r.floor), static_cast<double>(r.stageDB));
  std::string text = head;
  if (makeupDB > 0.1f) text += format(" %+.0f dB makeup", static_cast<double>(makeupDB));
  // More than half a dB cut by the cap switches the tail to the capped message with the peaks
  // actually reached.
  if (r.trim < r.need - 0.5f) {
    text += format(" \u2014 capped for a clean floor; peaks \u2248 %.0f dB. Move the mic closer for more level.",
                   static_cast<double>(r.speech + r.trim));
  } else {
    text += " \u2192 peaks \u2248 \u221212 dBFS";
  }
  return text;
}

std::string GainCalibration::logLine(const Result& r, float scalar, float makeupDB) {
  return "calibration done: speech " + logNumber(r.speech) + " dB, floor " + logNumber(r.floor) + " dB, needed " +
         logNumber(r.need) + ", capped " + logNumber(r.trim) + " \u2192 trim " + logNumber(r.stageDB) + " dB (scalar " +
         logNumber(scalar) + ") + makeup " + logNumber(makeupDB) + " dB";
}

}  // namespace orvella
