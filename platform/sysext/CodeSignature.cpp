/*
 * Reads one Boolean entitlement from the entitlements property list in the running bundle's
 * _CodeSignature folder; a missing bundle, list or key, or a non-Boolean value, all give no value.
 */
#include "platform/sysext/CodeSignature.h"

#include "platform/bundle/Bundle.h"

namespace orvella::CodeSignature {

std::optional<bool> booleanEntitlement(const std::string& key) {
  auto bundle = Bundle::main();
  if (!bundle) return std::nullopt;
  auto entitlements = PropertyList::read(bundle->path() / "Contents" / "_CodeSignature" / "entitlements.plist");
  if (!entitlements) return std::nullopt;
  const PropertyList* value = entitlements->find(key);
  if (!value || !value->asBoolean()) return std::nullopt;
  return *value->asBoolean();
}

}  // namespace orvella::CodeSignature
