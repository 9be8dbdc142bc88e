#pragma once
// An activation's failure as the system reports it: its domain, code and localized description.
#include <string>

namespace orvella {

struct SystemExtensionError {
  static constexpr const char* kDomain = "OSSystemExtensionErrorDomain";
  // Codes of the system-extension error domain.
  enum Code : int {
    unknown = 1,
    missingEntitlement = 2,
    unsupportedParentBundleLocation = 3,
    extensionNotFound = 4,
    extensionMissingIdentifier = 5,
    duplicateExtensionIdentifier = 6,
    unknownExtensionCategory = 7,
    codeSignatureInvalid = 8,
    validationFailed = 9,
    forbiddenBySystemPolicy = 10,
    requestCanceled = 11,
    requestSuperseded = 12,
    authorizationRequired = 13,
  };

  std::string domain = kDomain;
  int code = unknown;
  std::string localizedDescription;
};

}  // namespace orvella
