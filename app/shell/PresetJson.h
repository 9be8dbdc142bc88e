#pragma once
// The value encodings of the preset file beyond the settings records' own: preset ids as
// canonical upper-case UUID strings, single-precision numbers in their shortest decimal form, and
// objects with their keys sorted at every depth.
#include <QUuid>

#include <optional>
#include <string_view>

#include "platform/json/Json.h"

namespace orvella::PresetJson {

// "6F9619FF-8B86-D011-B42D-00C04FC964FF": 8-4-4-4-12 hexadecimal digits, upper case.
json::Value uuid(const QUuid& id);
// Accepts exactly the 36-character form, in either case; anything else throws json::DecodeError.
QUuid requiredUUID(const json::Value& object, std::string_view key);
// A missing key or null is none; a present value that is not a UUID throws.
std::optional<QUuid> optionalUUID(const json::Value& object, std::string_view key);

// The float's shortest decimal form (0.7f is written 0.7, not 0.699999988079071).
json::Value singlePrecision(float value);
// A number that a float holds: a finite value beyond the float's range throws.
std::optional<float> optionalFloat(const json::Value& object, std::string_view key);

// A copy of `value` whose objects, nested ones included, list their keys in ascending order.
json::Value sortedKeys(const json::Value& value);

}  // namespace orvella::PresetJson
