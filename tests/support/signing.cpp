// Code-signing fixtures: certificates made with OpenSSL at run time.
#include "support/signing.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/task.h"

namespace QvTest {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown";
  if (code != 0) ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return text;
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) ADD_FAILURE() << "EC key: " << OpenSslError();
  return key;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `subject`, signed by `issuer_key` (and named
// after `issuer`, or itself when issuer is null).
Cert MakeCertificate(EVP_PKEY* key, const std::vector<std::pair<int, std::string>>& subject,
                     X509* issuer, EVP_PKEY* issuer_key, bool ca, const CertificateSpec& spec) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  unsigned char serial_bytes[16];
  RAND_bytes(serial_bytes, sizeof(serial_bytes));
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [nid, value] : subject) {
    X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(spec.not_before_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(spec.not_after_days) * 86400);
  X509_set_pubkey(cert.get(), key);

  X509* signer = issuer != nullptr ? issuer : cert.get();
  bool ok = AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
            AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage,
                      spec.code_signing ? "codeSigning" : "emailProtection");
  }
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
    ADD_FAILURE() << "certificate: " << OpenSslError();
    return Cert();
  }
  return cert;
}

bool WritePem(const std::string& path, EVP_PKEY* key, const std::vector<X509*>& certs) {
  BIO* out = BIO_new_file(path.c_str(), "w");
  if (out == nullptr) return false;
  bool ok = true;
  if (key != nullptr) {
    ok = PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  }
  for (X509* cert : certs) ok = ok && PEM_write_bio_X509(out, cert) == 1;
  BIO_free(out);
  if (!ok) ADD_FAILURE() << "cannot write " << path;
  return ok;
}

}  // namespace

struct TestPki::Impl {
  std::string folder;
  Key root_key;
  Cert root;
  Key intermediate_key;
  Cert intermediate;
};

TestPki::TestPki(const std::string& folder, const std::string& root_name)
    : impl_(std::make_unique<Impl>()) {
  impl_->folder = folder;
  impl_->root_key = NewKey();
  CertificateSpec validity;
  validity.not_before_days = -2;
  validity.not_after_days = 3650;
  impl_->root = MakeCertificate(
      impl_->root_key.get(), {{NID_organizationName, "Quoventa Test"}, {NID_commonName, root_name}},
      nullptr, impl_->root_key.get(), true, validity);
  impl_->intermediate_key = NewKey();
  impl_->intermediate = MakeCertificate(
      impl_->intermediate_key.get(),
      {{NID_organizationName, "Quoventa Test"}, {NID_commonName, root_name + " Intermediate"}},
      impl_->root.get(), impl_->root_key.get(), true, validity);
  root_pem_path_ = folder + "/root.pem";
  if (impl_->root) WritePem(root_pem_path_, nullptr, {impl_->root.get()});
}

TestPki::~TestPki() = default;

TestSigner TestPki::Issue(const std::string& name, const CertificateSpec& spec) {
  Key key = NewKey();
  std::vector<std::pair<int, std::string>> subject = {{NID_organizationName, "Quoventa Test"}};
  if (!spec.organizational_unit.empty()) {
    subject.emplace_back(NID_organizationalUnitName, spec.organizational_unit);
  }
  subject.emplace_back(NID_commonName, spec.common_name);
  X509* issuer = spec.through_intermediate ? impl_->intermediate.get() : impl_->root.get();
  EVP_PKEY* issuer_key =
      spec.through_intermediate ? impl_->intermediate_key.get() : impl_->root_key.get();
  Cert leaf = MakeCertificate(key.get(), subject, issuer, issuer_key, false, spec);

  TestSigner signer{impl_->folder + "/" + name + ".key", impl_->folder + "/" + name + ".chain.pem"};
  if (!leaf) return signer;
  WritePem(signer.key_path, key.get(), {});
  std::vector<X509*> chain = {leaf.get()};
  if (spec.through_intermediate) chain.push_back(impl_->intermediate.get());
  WritePem(signer.chain_path, nullptr, chain);
  return signer;
}

std::optional<std::vector<std::string>> RecordedArgs(const std::string& file) {
  const std::optional<std::string> bytes = ReadFile(file);
  if (!bytes) return std::nullopt;
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = bytes->find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(bytes->substr(start, end - start));
  }
  return args;
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool SignWithTool(const std::string& qv_sign, const TestSigner& signer, const std::string& path) {
  if (qv_sign.empty()) {
    ADD_FAILURE() << "qv_sign is not built";
    return false;
  }
  const Quoventa::Platform::ExitReport report = Quoventa::Platform::Run(
      {qv_sign, "--key", signer.key_path, "--chain", signer.chain_path, path}, {});
  if (!report.Succeeded()) {
    ADD_FAILURE() << "qv_sign failed on " << path << " (ending " << static_cast<int>(report.ending)
                  << ", code " << report.code << ")";
    return false;
  }
  return true;
}

void CopyFile(const std::string& from, const std::string& to, unsigned mode) {
  const std::optional<std::string> bytes = ReadFile(from);
  if (!bytes) {
    ADD_FAILURE() << "cannot read " << from;
    return;
  }
  WriteFile(to, *bytes);
  if (chmod(to.c_str(), mode) != 0) ADD_FAILURE() << "cannot chmod " << to;
}

void FlipByte(const std::string& path, long offset) {
  std::optional<std::string> bytes = ReadFile(path);
  if (!bytes || bytes->empty()) {
    ADD_FAILURE() << "cannot read " << path;
    return;
  }
  const long size = static_cast<long>(bytes->size());
  const long at = offset < 0 ? size + offset : offset;
  if (at < 0 || at >= size) {
    ADD_FAILURE() << "offset " << offset << " outside " << path;
    return;
  }
  (*bytes)[static_cast<size_t>(at)] ^= 0x01;
  struct stat st {};
  stat(path.c_str(), &st);
  WriteFile(path, *bytes);
  chmod(path.c_str(), st.st_mode & 07777);
}

ScopedSigningTrust::ScopedSigningTrust(const TestPki& pki, const std::string& team,
                                       const std::string& installer)
    : anchor_("QV_SIGNING_ANCHOR", pki.root_pem_path()),
      team_("QV_TEAM_IDENTIFIER", team),
      installer_("QV_INSTALLER_IDENTITY", installer) {}

TrustedSigners::TrustedSigners()
    : pki_(dir_.path()), lookalike_(lookalike_dir_.path()), trust_(pki_, kTeam, kInstaller) {
  CertificateSpec team;
  team.organizational_unit = kTeam;
  signers_["team"] = pki_.Issue("team", team);
  CertificateSpec intermediate = team;
  intermediate.through_intermediate = true;
  signers_["team via intermediate"] = pki_.Issue("team-intermediate", intermediate);
  CertificateSpec other = team;
  other.organizational_unit = "OTHERTEAM1";
  signers_["other team"] = pki_.Issue("other", other);
  CertificateSpec installer;
  installer.common_name = kInstaller;
  signers_["installer"] = pki_.Issue("installer", installer);
  CertificateSpec other_installer;
  other_installer.common_name = "Developer ID Installer: Someone Else (SOMEONE123)";
  signers_["other installer"] = pki_.Issue("other-installer", other_installer);
  CertificateSpec expired = team;
  expired.not_before_days = -30;
  expired.not_after_days = -1;
  signers_["expired"] = pki_.Issue("expired", expired);
  CertificateSpec future = team;
  future.not_before_days = 10;
  signers_["not yet valid"] = pki_.Issue("future", future);
  CertificateSpec mail = team;
  mail.code_signing = false;
  signers_["not for code"] = pki_.Issue("mail", mail);
  signers_["look-alike root"] = lookalike_.Issue("lookalike", team);
}

TrustedSigners::~TrustedSigners() = default;

}  // namespace QvTest
