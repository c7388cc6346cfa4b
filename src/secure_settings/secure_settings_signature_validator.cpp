// SignatureValidator over the platform's code-signature verifier.
#include "secure_settings/secure_settings_signature_validator.h"

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "platform/code_signing.h"

namespace Quoventa::SecureSettings {

// Existence is checked first, so a missing file yields 6 rather than 12. A present file that
// VerifyCertificate refuses, for any reason, yields 12.
SecureStatus SignatureValidator::IsSignatureValid(const std::string& path) {
  if (!ZRTUtils::FileSystemUtil::IsFileExists(path, "")) return kSecureStatusFileNotFound;
  return VerifyCertificate(path) ? kSecureStatusSuccess : kSecureStatusInvalidSignature;
}

bool SignatureValidator::VerifyCertificate(const std::string& path) {
  // An empty path is refused before the platform verifier is asked, and nothing is logged for it.
  if (path.empty()) return false;
  namespace CodeSigning = Quoventa::Platform::CodeSigning;
  // The verdict's reason is used only in the refusal log below.
  const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(path, CodeSigning::Signer::kTeam);
  if (verdict.valid()) return true;
  ZRTUtils::LogUtils::Logging(LOGLEVEL_WARN,
                              ZRTUtils::UtilsLogStatementManager::LogStatement("[", __func__, "]"),
                              path, "signature refused:", verdict.reason);
  return false;
}

}  // namespace Quoventa::SecureSettings
