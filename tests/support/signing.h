// Code-signing fixtures made at run time: a certificate authority with EC
// P-256 keys, signers it issues, signing with the qv_sign tool or with
// `openssl cms`, edits of a signature, and the environment that makes the code
// under test trust that authority. No key or certificate is ever committed.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace QvTest {

// What a certificate made by TestPki says about its holder.
struct CertificateOptions {
  std::string common_name = "Test Signer";
  std::string organizational_unit;         // empty: no organizationalUnitName
  std::string second_organizational_unit;  // a further organizationalUnitName after it
  // The extendedKeyUsage extension's value; empty: no such extension at all.
  std::string extended_key_usage = "codeSigning";
  std::string key = "P-256";  // "P-224", "P-384", "RSA-1024" or "RSA-2048"
  int not_before_days = -1;   // validity, in days from now
  int not_after_days = 365;
  bool through_intermediate = false;  // issued by an intermediate CA under the root
  // basicConstraints CA:TRUE, and with it the keyUsage keyCertSign and cRLSign
  // (digitalSignature otherwise) unless `key_usage` names others.
  bool certificate_authority = false;
  std::string key_usage;  // the keyUsage extension's value; empty: as above
};

// A private key and its certificate chain (leaf first), PEM files as qv_sign
// takes them.
struct TestSigner {
  std::string key_path;
  std::string chain_path;
};

// A root CA made in `folder` when constructed. Two authorities made with the
// same root name look alike but trust nothing of each other.
class TestPki {
 public:
  explicit TestPki(const std::string& folder,
                   const std::string& root_name = "Quoventa Test Root CA");
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The root certificate, PEM: the anchor to trust.
  const std::string& root_pem_path() const { return root_pem_path_; }

  // A new key and a certificate for it issued under this root, or under
  // `issuer` (one this authority issued before; its chain follows the new
  // certificate's). `name` names the files in the folder. Fails the current
  // test when it cannot.
  TestSigner Issue(const std::string& name, const CertificateOptions& options,
                   const TestSigner* issuer = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string root_pem_path_;
};

// The built qv_sign and qv_record_args, or "" when the build has none.
inline std::string QvSignPath() {
#ifdef QV_TEST_QV_SIGN_PATH
  return QV_TEST_QV_SIGN_PATH;
#else
  return std::string();
#endif
}
inline std::string QvRecordArgsPath() {
#ifdef QV_TEST_QV_RECORD_ARGS_PATH
  return QV_TEST_QV_RECORD_ARGS_PATH;
#else
  return std::string();
#endif
}

// The argument vector a qv_record_args run wrote to `file` (argv[0] first), or
// nullopt when no run wrote it.
std::optional<std::vector<std::string>> RecordedArgs(const std::string& file);

// Waits up to five seconds for `path` to exist (a detached run's record).
bool WaitForFile(const std::string& path);

// Signs the file, or seals the bundle folder, at `path` in place with qv_sign
// at `qv_sign`. Fails the current test (and returns false) when it cannot.
bool SignWithTool(const std::string& qv_sign, const TestSigner& signer, const std::string& path);

// The openssl command-line tool.
inline std::string OpenSslPath() { return "/usr/bin/openssl"; }

// Signs the file at `path` in place the way a maker without qv_sign would:
// `openssl cms -sign -binary -nosmimecap -md sha256 -outform DER` with the
// signer's certificate and key (its intermediates as -certfile), `extra`
// appended to that command line, and the signature written in the file's
// form (WithSignature). The pseudo-option "-smimecap" leaves -nosmimecap out.
// Fails the current test when it cannot.
bool SignWithOpenSsl(const TestSigner& signer, const std::string& path,
                     const std::vector<std::string>& extra = {});

// A signed file taken apart by the documented form, independently of the
// code under test.
struct SignedParts {
  std::string content;  // the signed bytes
  std::string der;      // the CMS signature
};
std::optional<SignedParts> SplitSigned(const std::string& bytes);

// `content` with the signature `der` in the form its kind takes: a script
// ("#!") ends with the line "# QVCMSSIG <base64>\n" (a line feed is added
// before it when the content lacks one, and signed with it); anything else
// gets the binary trailer.
std::string WithSignature(std::string content, const std::string& der);

// Ways a signature can be edited without touching the bytes it signs.
enum class SignatureEdit {
  kUnsignedAttribute,       // an unsigned attribute that holds a shell command
  kDigestParameters,        // NULL parameters on the digest algorithm, in the list and signer
  kSignerDigestParameters,  // NULL parameters on the signer's digest algorithm only
  kSignatureAlgorithm,      // the signature algorithm named as ECDSA with SHA-512
  kRsaAlgorithm,            // the signature algorithm named as rsaEncryption
  kVersion,                 // the SignedData version 3 instead of 1
  kLongFormLength,          // the outermost length in a longer form than needed
  kExtraCertificate,        // a further certificate (another signer's) embedded
  // The issuer name in the signer's identifier re-encoded, naming the same
  // certificate to a loose comparison: the issuer's common name in other
  // letter case; its UTF8String as a PrintableString or T61String; its first
  // relative name's SET tag 0x31 as 0x11.
  kIssuerLetterCase,
  kIssuerPrintableString,
  kIssuerT61String,
  kIssuerSetTag,
};

// Applies `edit` to the signature of the signed file at `path`, keeping its
// form; `other` supplies the certificate of kExtraCertificate.
void EditSignature(const std::string& path, SignatureEdit edit, const TestSigner& other);

// Adds certificate number `index` (0 first) of the PEM file `pem` to the
// certificates the signature of the signed file at `path` carries, in its
// sorted place in that DER SET, so that the signature stays canonical DER and
// its signed bytes stay as they are.
void AddCertificate(const std::string& path, const std::string& pem, size_t index);

// Copies `from` to `to` (creating folders) with mode `mode`.
void CopyFile(const std::string& from, const std::string& to, unsigned mode = 0755);

// Flips one bit of the byte at `offset` (negative: from the end) of `path`.
void FlipByte(const std::string& path, long offset);

// For its lifetime the code under test trusts `pki`'s root, with `team` as
// the maker's team identifier and `installer` as its installer identity.
class ScopedSigningTrust {
 public:
  ScopedSigningTrust(const TestPki& pki, const std::string& team, const std::string& installer);

 private:
  ScopedEnv anchor_;
  ScopedEnv team_;
  ScopedEnv installer_;
};

// A trusted root with a signer of every kind the signature tests need, in a
// folder of its own, trusted (ScopedSigningTrust) for the object's lifetime:
//   "team"                  the maker's team (organizational unit kTeam)
//   "team via intermediate" the same, issued through an intermediate CA
//   "other team"            organizational unit "OTHERTEAM1"
//   "installer"             common name kInstaller, the maker's package signer
//   "other installer"       another company's package signer
//   "expired", "not yet valid", "not for code" (no codeSigning usage): team signers
//   "no extended usage"     a team signer without any extendedKeyUsage extension
//   "two units"             organizational units kTeam and then "OTHERTEAM1"
//   "RSA-2048", "RSA-1024", "P-224", "P-384": team signers with such keys
//   "look-alike root"       a team signer under an untrusted root of the same name
//   "authority leaf"        a team signer that is also a CA (CA:TRUE, keyUsage
//                           digitalSignature and keyCertSign, codeSigning)
//   "CA:TRUE leaf", "keyCertSign leaf": team signers with only the one of those
//   "under authority leaf"  a team signer issued by "authority leaf"
//   "under <usage> intermediate": a team signer under an intermediate CA whose
//                           extendedKeyUsage is <usage>: "serverAuth",
//                           "codeSigning" or "anyExtendedKeyUsage"
// Each signer is issued on its first use.
class TrustedSigners {
 public:
  static constexpr char kTeam[] = "QVTESTTEAM";
  static constexpr char kInstaller[] = "Developer ID Installer: Quoventa Test (QVTESTTEAM)";

  TrustedSigners();
  ~TrustedSigners();

  const TestSigner& at(const std::string& name) const;
  // The trusted root certificate, PEM.
  const std::string& anchor_path() const { return pki_.root_pem_path(); }

  // Signs the file, or seals the bundle, at `path` as `signer`; returns path.
  std::string Sign(const std::string& signer, const std::string& path) const {
    SignWithTool(QvSignPath(), at(signer), path);
    return path;
  }

 private:
  TempDir dir_;
  TempDir lookalike_dir_;
  mutable TestPki pki_;
  mutable TestPki lookalike_;
  ScopedSigningTrust trust_;
  mutable std::map<std::string, TestSigner> signers_;
};

}  // namespace QvTest
