/*
 * Reads and writes a MicPreset as a JSON object through the shared json and PresetJson helpers.
 */
#include "app/shell/MicPreset.h"

#include "app/shell/PresetJson.h"

namespace orvella {

MicPreset MicPreset::fromJson(const json::Value& v) {
  // Rejects a non-object before any key is read.
  json::requireObject(v);
  MicPreset p;
  p.id = PresetJson::requiredUUID(v, "id");
  p.name = json::requiredString(v, "name");
  p.gain = PresetJson::optionalFloat(v, "gain");
  p.eq = EQSettings::fromJson(json::requiredObject(v, "eq"));
  p.compressorEnabled = json::requiredBool(v, "compressorEnabled");
  // A missing "noise" key and an explicit null both leave noise empty.
  if (auto it = v.find("noise"); it != v.end() && !it->is_null()) p.noise = NoiseSettings::fromJson(*it);
  p.makeupGainDB = PresetJson::optionalFloat(v, "makeupGainDB");
  p.deviceUID = json::optionalString(v, "deviceUID");
  return p;
}

json::Value MicPreset::toJson() const {
  // The required keys are always written, and each optional key only when set, so an absent part
  // stays absent over a round trip.
  json::Value v{{"id", PresetJson::uuid(id)},
                {"name", name},
                {"eq", eq.toJson()},
                {"compressorEnabled", compressorEnabled}};
  if (gain) v["gain"] = PresetJson::singlePrecision(*gain);
  if (noise) v["noise"] = noise->toJson();
  if (makeupGainDB) v["makeupGainDB"] = PresetJson::singlePrecision(*makeupGainDB);
  if (deviceUID) v["deviceUID"] = *deviceUID;
  return v;
}

}  // namespace orvella
