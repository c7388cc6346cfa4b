// SignatureValidator: the code-signature check of the secure-settings
// client's provider library: the maker's team signature under the anchor of
// the build, as for every binary (platform/code_signing.h).
#pragma once

#include <string>

#include "secure_settings/secure_settings_api_wrapper_impl.h"

namespace Quoventa::SecureSettings {

class SignatureValidator {
 public:
  // 6 when nothing is at `path` (links followed), 0 when VerifyCertificate
  // accepts it, else 12.
  static SecureStatus IsSignatureValid(const std::string& path);

  // True when `path` (a file, or a bundle folder) carries a valid signature
  // of the maker's team. False for an empty path; a refusal is logged at Warn
  // on the utility log channel with its reason.
  static bool VerifyCertificate(const std::string& path);
};

}  // namespace Quoventa::SecureSettings
