#pragma once
// The voice equaliser's four gains in dB. JSON: all four keys required.
#include "platform/json/Json.h"

namespace orvella {

struct EQSettings {
  double depth = 0;     // low shelf
  double body = 0;      // low-mid
  double presence = 0;  // presence
  double air = 0;       // high shelf

  // Floating-point equality: a NaN gain never matches.
  friend bool operator==(const EQSettings&, const EQSettings&) = default;

  static EQSettings fromJson(const json::Value& v);
  json::Value toJson() const;
};

}  // namespace orvella
