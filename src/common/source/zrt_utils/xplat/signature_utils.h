// SignatureUtils: whether a file on disk may be trusted before it is run,
// loaded or installed: an executable, an application bundle, a shared library
// or an installer package.
//
// A signature is accepted only when it is intact and chains to the signing
// anchor of the build (platform/code_signing.h has the formats). By default the
// signer must be the maker: for binaries and bundles the leaf certificate's
// organizational unit is the team identifier, for packages (".pkg") its common
// name is the installer identity. acceptAnySigner true accepts any signer
// under the anchor; it never accepts a missing, broken or untrusted signature.
//
// Statuses: 0 ZRT_STATUS_SUCCESS, 5 ZRT_STATUS_FILE_NOT_FOUND,
// 15 ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, 23 ZRT_STATUS_PATH_IS_DIRECTORY.
// Every refusal of a signature is logged at Warn with the reason. `tag` only
// labels log lines.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace Quoventa::ZRTUtils {

namespace SignatureUtils {

// The extensions of an application bundle and of an installer package,
// compared byte for byte (".APP" is no bundle, ".PKG" no package).
inline constexpr char kAppSuffix[] = ".app";
inline constexpr char kPkgSuffix[] = ".pkg";

// The entry for callers that check a file they will open as data. 5 (Warn
// "File:" path "doesn't exist") when nothing is at `path`; 0 without any check
// when its extension is one that needs no signature (IsWhitelistedFiletype);
// otherwise IsSignatureValidImpl.
// WARNING: never use this before running or loading code: renaming a program
// to ".zip" would skip the check. Use IsSignatureValidImpl (after an existence
// check) or IsOpenFileSignatureValid.
[[nodiscard]] ZRTStatus IsSignatureValid(const std::string& path, bool acceptAnySigner,
                                         const std::string& tag);

// True when `extension` (dot included, any letter case) is ".zip", ".sh", ".7z"
// or ".xz". Example: ".ZIP" ⇒ true, "zip" ⇒ false.
bool IsWhitelistedFiletype(const std::string& extension, const std::string& tag);

// The check itself, with no waiver: a folder must be a bundle (its path ends in
// ".app", else 23); anything else is checked by VerifyCertificate: 0 accepted,
// 15 refused (also when nothing is at `path`).
[[nodiscard]] ZRTStatus IsSignatureValidImpl(const std::string& path, bool acceptAnySigner,
                                             const std::string& tag);

// VerifyPkgCertificate for a path whose extension is exactly ".pkg", else
// VerifyBinaryCertificate.
bool VerifyCertificate(const std::string& path, const bool& acceptAnySigner,
                       const std::string& tag);

// Checks the open regular file `fd` (named `path` in log lines, and a package
// when `path` ends in ".pkg") without reopening it: 0 accepted, 15 refused.
// Use it on the descriptor that is then executed or loaded, so the bytes
// checked are the bytes used. Never waives a check for the file's extension.
[[nodiscard]] ZRTStatus IsOpenFileSignatureValid(int fd, const std::string& path,
                                                 bool acceptAnySigner, const std::string& tag);

// Checks the seal of the bundle folder open at `fd` (named `path` in log
// lines) through that descriptor, not by name again: 0 accepted, 15 refused.
[[nodiscard]] ZRTStatus IsOpenBundleSignatureValid(int fd, const std::string& path,
                                                   bool acceptAnySigner, const std::string& tag);

// The check of a dependency of an executable: 0 without a check when `path`
// lies inside one of `knownFolders` (links resolved; Trace line); otherwise
// any signer under the anchor is required: 0 (Debug line), or the refusal's
// status with Error "Failed to authenticate a file signature: " and the path.
// Extensions never waive the check: a dependency is code.
[[nodiscard]] ZRTStatus HasValidSignatureCheckForDepBin(
    std::string path, std::vector<boost::filesystem::path> knownFolders, const std::string& tag);

// Checks `exe` with acceptAnySigner (5 when missing), then each dependency in
// the set's order with HasValidSignatureCheckForDepBin against the installer
// service's known folders; the first non-zero status is the result. 0 with a
// Debug line when all pass. Extensions never waive a check.
[[nodiscard]] ZRTStatus IsExeAndDepSignatureValid(const std::string& exe,
                                                  std::unordered_set<std::string>& dependencies,
                                                  bool acceptAnySigner, const std::string& tag);

}  // namespace SignatureUtils

// The package check: true when the package at `path` carries a valid
// signature under the anchor whose signer's common name is the installer
// identity, or any such signature when acceptAnySigner is true. A signature
// by someone else, with the maker required, logs Warn path "is not signed by
// Quoventa"; no signature, a broken or an untrusted one log Warn with the
// reason. Nothing is ever accepted on a text match alone.
bool VerifyPkgCertificate(const std::string& path, const bool& acceptAnySigner,
                          const std::string& tag);

// The binary check for executables, libraries and bundles: true when the
// signature (a bundle's seal) is valid under the anchor and, unless
// acceptAnySigner, made by the maker's team. False for an empty path; every
// refusal logs Warn with the path and the reason.
bool VerifyBinaryCertificate(const std::string& path, const bool& acceptAnySigner,
                             const std::string& tag);

}  // namespace Quoventa::ZRTUtils
