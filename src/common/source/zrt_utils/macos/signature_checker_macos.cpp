// SignatureUtils over the platform's code-signature verifier.
#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cctype>
#include <set>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/signature_utils.h"
#include "platform/code_signing.h"

namespace Quoventa::ZRTUtils {
namespace {

namespace CodeSigning = Quoventa::Platform::CodeSigning;
using UtilsLogStatementManager::LogStatement;

// Builds the "[function]" label that starts each log line in this file.
std::string Prefix(const char* function) { return LogStatement("[", function, "]"); }

// Returns the last dot and what follows it in the final path element, as Boost reports it.
// "a/b.tar.xz" gives ".xz" and "a/README" gives "", so callers compare whole suffixes including
// the dot.
std::string Extension(const std::string& path) {
  return boost::filesystem::path(path).extension().string();
}

bool IsPackagePath(const std::string& path) {
  // The suffix is compared exactly with no case folding, unlike the lowercased whitelist lookup
  // below.
  return Extension(path) == SignatureUtils::kPkgSuffix;
}

// acceptAnySigner overrides the kind of file, asking for any anchored signer whether or not the
// path is a package. Otherwise packages need the installer signer and everything else the team
// signer.
CodeSigning::Signer RequiredSigner(bool package, bool acceptAnySigner) {
  if (acceptAnySigner) return CodeSigning::Signer::kAnyAnchored;
  return package ? CodeSigning::Signer::kInstaller : CodeSigning::Signer::kTeam;
}

// Turns a verdict into the answer, logging why a signature was refused.
bool Accept(const CodeSigning::Verdict& verdict, bool package, const char* function,
            const std::string& path, const std::string& tag) {
  if (verdict.valid()) return true;
  // Only a package refused for its signer gets the dedicated message. Every other refusal,
  // including a binary with the wrong signer, logs the verifier's reason.
  if (package && verdict.outcome == CodeSigning::Outcome::kWrongSigner) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, path, "is not signed by Quoventa");
  } else {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, path,
                      "signature refused:", verdict.reason);
  }
  return false;
}

// The check of code about to be run or loaded: existence, then the check
// itself; extensions never waive it.
ZRTStatus VerifyCode(const std::string& path, bool acceptAnySigner, const std::string& tag) {
  if (!FileSystemUtil::IsFileExists(path, tag)) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix("IsSignatureValid"), tag, "File:", path,
                      "doesn't exist");
    return ZRT_STATUS_FILE_NOT_FOUND;
  }
  // This calls the Impl directly and skips the whitelisted-extension shortcut of IsSignatureValid,
  // so a ".sh" or ".zip" file is still verified here.
  return SignatureUtils::IsSignatureValidImpl(path, acceptAnySigner, "");
}

}  // namespace

namespace SignatureUtils {

ZRTStatus IsSignatureValid(const std::string& path, bool acceptAnySigner, const std::string& tag) {
  if (!FileSystemUtil::IsFileExists(path, tag)) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "File:", path, "doesn't exist");
    return ZRT_STATUS_FILE_NOT_FOUND;
  }
  // An existing file whose extension is on the list returns success with no signature check at
  // all. A missing file has already returned FILE_NOT_FOUND above.
  if (IsWhitelistedFiletype(Extension(path), "")) return ZRT_STATUS_SUCCESS;
  return IsSignatureValidImpl(path, acceptAnySigner, tag);
}

bool IsWhitelistedFiletype(const std::string& extension, const std::string& /*tag*/) {
  static const std::set<std::string> unsupportedFiletypes = {".zip", ".sh", ".7z", ".xz"};
  std::string lower = extension;
  // Lowercases through unsigned char so bytes above 127 never reach tolower as negative values;
  // ".ZIP" becomes ".zip" and matches.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return unsupportedFiletypes.count(lower) != 0;
}

ZRTStatus IsSignatureValidImpl(const std::string& path, bool acceptAnySigner,
                               const std::string& /*tag*/) {
  boost::system::error_code error;
  // A failed status call sets the error code and yields a type that is not a folder, so such a
  // path falls through to the verifier.
  if (boost::filesystem::is_directory(boost::filesystem::status(path, error))) {
    const size_t suffix = sizeof(kAppSuffix) - 1;
    // Only a folder whose name ends in the app suffix goes on to the verifier; any other folder
    // returns PATH_IS_DIRECTORY. The size test keeps path.size() - suffix from wrapping for paths
    // shorter than the suffix.
    if (path.size() < suffix || path.compare(path.size() - suffix, suffix, kAppSuffix) != 0) {
      return ZRT_STATUS_PATH_IS_DIRECTORY;
    }
  }
  return VerifyCertificate(path, acceptAnySigner, "") ? ZRT_STATUS_SUCCESS
                                                      : ZRT_STATUS_INVALID_DIGITAL_SIGNATURE;
}

bool VerifyCertificate(const std::string& path, const bool& acceptAnySigner,
                       const std::string& tag) {
  // The package or binary route is chosen by extension alone, before anything is opened.
  return IsPackagePath(path) ? VerifyPkgCertificate(path, acceptAnySigner, tag)
                             : VerifyBinaryCertificate(path, acceptAnySigner, tag);
}

ZRTStatus IsOpenFileSignatureValid(int fd, const std::string& path, bool acceptAnySigner,
                                   const std::string& tag) {
  // The package check uses the name passed alongside the descriptor; the descriptor's own content
  // plays no part in choosing the signer.
  const bool package = IsPackagePath(path);
  const CodeSigning::Verdict verdict =
      CodeSigning::VerifyDescriptor(fd, RequiredSigner(package, acceptAnySigner));
  return Accept(verdict, package, __func__, path, tag) ? ZRT_STATUS_SUCCESS
                                                       : ZRT_STATUS_INVALID_DIGITAL_SIGNATURE;
}

ZRTStatus IsOpenBundleSignatureValid(int fd, const std::string& path, bool acceptAnySigner,
                                     const std::string& tag) {
  // A bundle is always treated as a non-package, so it needs the team signer or any anchored one,
  // and a refusal logs the verifier's reason.
  const CodeSigning::Verdict verdict =
      CodeSigning::VerifyOpenBundle(fd, RequiredSigner(false, acceptAnySigner));
  return Accept(verdict, false, __func__, path, tag) ? ZRT_STATUS_SUCCESS
                                                     : ZRT_STATUS_INVALID_DIGITAL_SIGNATURE;
}

ZRTStatus HasValidSignatureCheckForDepBin(std::string path,
                                          std::vector<boost::filesystem::path> knownFolders,
                                          const std::string& tag) {
  const std::string prefix = Prefix(__func__);
  LogUtils::Logging(LOGLEVEL_TRACE, prefix, "Checking signature for: ", path);
  // Any known folder that contains the path exempts it from the check, with only a trace line.
  for (const boost::filesystem::path& folder : knownFolders) {
    if (FileUtils::IsFilePathRelativeToBasePath(folder, path)) {
      LogUtils::Logging(LOGLEVEL_TRACE, prefix,
                        "Signature check not required as file path is relative to JORV known "
                        "folder: ",
                        path);
      return ZRT_STATUS_SUCCESS;
    }
  }
  // Outside the known folders a dependency is checked with acceptAnySigner true, whatever the
  // caller asked for the executable, so any anchored signer passes.
  const ZRTStatus status = VerifyCode(path, true, tag);
  if (status == ZRT_STATUS_SUCCESS) {
    LogUtils::Logging(LOGLEVEL_DEBUG, prefix, "Successfully verified the signature: ", path);
  } else {
    LogUtils::Logging(LOGLEVEL_ERROR, prefix, "Failed to authenticate a file signature: ", path);
  }
  return status;
}

ZRTStatus IsExeAndDepSignatureValid(const std::string& exe,
                                    std::unordered_set<std::string>& dependencies,
                                    bool acceptAnySigner, const std::string& tag) {
  const std::string prefix = Prefix(__func__);
  const std::vector<boost::filesystem::path> knownFolders = FileUtils::GetJORVKnownFolders("");
  LogUtils::Logging(LOGLEVEL_TRACE, prefix,
                    "Verifying signature for executable and its dependencies");
  // The executable is checked first, and its failure status returns before any dependency is
  // looked at.
  const ZRTStatus status = VerifyCode(exe, acceptAnySigner, "");
  if (status != ZRT_STATUS_SUCCESS) return status;
  // Stops at the first dependency that fails and returns its status. The set's iteration order is
  // unspecified, so which failing dependency gets reported can vary. With no dependencies the
  // result is the executable's alone.
  for (const std::string& dependency : dependencies) {
    LogUtils::Logging(LOGLEVEL_TRACE, prefix, "Dependency path: ", dependency);
    const ZRTStatus dependencyStatus =
        HasValidSignatureCheckForDepBin(dependency, knownFolders, tag);
    if (dependencyStatus != ZRT_STATUS_SUCCESS) return dependencyStatus;
  }
  LogUtils::Logging(LOGLEVEL_DEBUG, prefix,
                    "Successfully verified the signature for all dependencies");
  return ZRT_STATUS_SUCCESS;
}

}  // namespace SignatureUtils

bool VerifyPkgCertificate(const std::string& path, const bool& acceptAnySigner,
                          const std::string& tag) {
  const CodeSigning::Verdict verdict =
      CodeSigning::VerifyPath(path, RequiredSigner(true, acceptAnySigner));
  // Packages get no empty-path test and go straight to the verifier.
  return Accept(verdict, true, __func__, path, tag);
}

bool VerifyBinaryCertificate(const std::string& path, const bool& acceptAnySigner,
                             const std::string& tag) {
  // An empty path returns false without asking the verifier and without a log line.
  if (path.empty()) return false;
  const CodeSigning::Verdict verdict =
      CodeSigning::VerifyPath(path, RequiredSigner(false, acceptAnySigner));
  return Accept(verdict, false, __func__, path, tag);
}

}  // namespace Quoventa::ZRTUtils
