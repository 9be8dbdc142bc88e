/*
 * Converts the four equaliser gains to and from a JSON object keyed depth, body, presence and air;
 * reading fails unless all four keys are present.
 */
#include "app/audio/EQSettings.h"

namespace orvella {

EQSettings EQSettings::fromJson(const json::Value& v) {
  EQSettings s;
  s.depth = json::requiredDouble(v, "depth");
  s.body = json::requiredDouble(v, "body");
  s.presence = json::requiredDouble(v, "presence");
  s.air = json::requiredDouble(v, "air");
  return s;
}

json::Value EQSettings::toJson() const {
  return json::Value{{"depth", depth}, {"body", body}, {"presence", presence}, {"air", air}};
}

}  // namespace orvella
