#pragma once
// The running program's entitlements, in place of its code signature's: the property list
// "Contents/_CodeSignature/entitlements.plist" of the bundle the program runs from. A program
// outside a bundle, or one whose bundle carries no such list, holds no entitlement.
#include <optional>
#include <string>

namespace orvella::CodeSignature {

// The value of a Boolean entitlement of the running program; none when it is absent or not a
// Boolean.
std::optional<bool> booleanEntitlement(const std::string& key);

}  // namespace orvella::CodeSignature
