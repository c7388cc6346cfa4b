// Whose signature is trusted: the chain to the build's anchor, the usages of
// its certificates, the strength of the signer's key and the maker's identity.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <vector>

#include "platform/build_settings.h"
#include "platform/code_signing_internal.h"

namespace Quoventa::Platform::CodeSigning::detail {
namespace {

using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

StorePtr AnchorStore(std::string* why) {
  const std::string pem = BuildSettings::SigningAnchorPem();
  StorePtr store(X509_STORE_new());
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!store || !bio) {
    *why = TakeOpenSslErrors();
    return StorePtr();
  }
  int anchors = 0;
  while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store.get(), cert.get()) == 1) ++anchors;
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  if (anchors == 0) {
    *why = "no signing anchor is configured";
    return StorePtr();
  }
  return store;
}

// The one subject entry `nid` of `cert` as UTF-8; false when it is missing or
// appears more than once (an ambiguous name matches nothing).
bool SingleSubjectEntry(X509* cert, int nid, std::string* value) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0 || X509_NAME_get_index_by_NID(name, nid, index) >= 0) return false;
  unsigned char* utf8 = nullptr;
  const int size =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (size < 0) return false;
  value->assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(size));
  OPENSSL_free(utf8);
  return true;
}

Verdict CheckSignerRequirement(X509* leaf, Signer signer) {
  if (signer == Signer::kAnyAnchored) return Make(Outcome::kValid, "");
  const bool team = signer == Signer::kTeam;
  const std::string expected =
      team ? BuildSettings::TeamIdentifier() : BuildSettings::InstallerIdentity();
  std::string actual;
  const bool found =
      SingleSubjectEntry(leaf, team ? NID_organizationalUnitName : NID_commonName, &actual);
  if (!expected.empty() && found && actual == expected) return Make(Outcome::kValid, "");
  return Make(Outcome::kWrongSigner,
              std::string(team ? "signer's organizational unit \"" : "signer's common name \"") +
                  (found ? actual : std::string()) + "\" is not \"" + expected + "\"");
}

// Whether `cert` may sign code: the extendedKeyUsage codeSigning, and
// digitalSignature when it limits its key usage; *why says what it lacks.
bool SignsCode(X509* cert, std::string* why) {
  const uint32_t extensions = X509_get_extension_flags(cert);
  if ((extensions & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) == 0) {
    *why = "is not for code signing";
    return false;
  }
  if ((extensions & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) == 0) {
    *why = "does not allow digital signatures";
    return false;
  }
  return true;
}

// Whether `cert` may issue certificates: CA:TRUE or keyCertSign.
bool IssuesCertificates(X509* cert) {
  const uint32_t extensions = X509_get_extension_flags(cert);
  return (extensions & EXFLAG_CA) != 0 ||
         ((extensions & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(cert) & KU_KEY_CERT_SIGN) != 0);
}

// One set of certificates for each signature: exactly those of `chain` below
// its anchor (the leaf and any intermediates), each once, and never the
// anchor. Anything more would be bytes that anyone can add to a signed file
// without breaking its signature.
Verdict CarriesExactlyTheChain(CMS_ContentInfo* cms, STACK_OF(X509) * chain) {
  CertStackPtr carried(CMS_get1_certs(cms));
  if (!carried) return NotTheForm("carries no certificates");
  // A verified chain ends at its anchor; everything before it is the signer's.
  const int below_anchor = sk_X509_num(chain) - 1;
  X509* anchor = sk_X509_value(chain, below_anchor);
  std::vector<int> times(static_cast<size_t>(below_anchor), 0);
  for (int i = 0; i < sk_X509_num(carried.get()); ++i) {
    X509* cert = sk_X509_value(carried.get(), i);
    if (X509_cmp(cert, anchor) == 0) return NotTheForm("carries its anchor");
    int at = 0;
    while (at < below_anchor && X509_cmp(cert, sk_X509_value(chain, at)) != 0) ++at;
    if (at == below_anchor) return NotTheForm("carries a certificate that is not on its chain");
    if (++times[static_cast<size_t>(at)] > 1) {
      return NotTheForm("carries the certificate " + SubjectOf(cert) + " more than once");
    }
  }
  if (std::find(times.begin(), times.end(), 0) != times.end()) {
    return NotTheForm("does not carry every certificate of its chain below the anchor");
  }
  return Make(Outcome::kValid, "");
}

// A certificate either signs code or issues certificates, never both: the
// leaf issues none, and no authority above it could sign code itself (such a
// certificate hands out signers' certificates of its own). Every authority
// allows code signing in its extendedKeyUsage, when it has one.
Verdict CheckRoles(STACK_OF(X509) * chain) {
  std::string why;
  if (IssuesCertificates(sk_X509_value(chain, 0))) {
    return Make(Outcome::kUntrusted, "signer's certificate may issue certificates");
  }
  for (int i = 1; i < sk_X509_num(chain); ++i) {
    X509* authority = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(authority) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(authority) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
      return Make(Outcome::kUntrusted,
                  "certificate authority " + SubjectOf(authority) + " is not for code signing");
    }
    if (SignsCode(authority, &why)) {
      return Make(Outcome::kUntrusted, "certificate authority " + SubjectOf(authority) +
                                           " is a code signer's certificate");
    }
  }
  return Make(Outcome::kValid, "");
}

}  // namespace

std::string SubjectOf(X509* cert) {
  char name[256] = "";
  X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof(name));
  return name;
}

// RSA of 2048 bits or more, or EC on P-256, P-384 or P-521.
bool KeyStrongEnough(EVP_PKEY* key, std::string* why) {
  if (key == nullptr) {
    *why = "no public key";
    return false;
  }
  const int bits = EVP_PKEY_get_bits(key);
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    if (bits >= 2048) return true;
    *why = "an RSA key of " + std::to_string(bits) + " bits";
    return false;
  }
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
    char curve[80] = "";
    size_t size = 0;
    if (EVP_PKEY_get_group_name(key, curve, sizeof(curve), &size) == 1) {
      const int nid = OBJ_sn2nid(curve);
      if (nid == NID_X9_62_prime256v1 || nid == NID_secp384r1 || nid == NID_secp521r1) return true;
    }
    ERR_clear_error();
    *why = std::string("an EC key on ") + (curve[0] != '\0' ? curve : "an unnamed curve");
    return false;
  }
  *why = std::string("a key of type ") + OBJ_nid2sn(EVP_PKEY_get_base_id(key));
  return false;
}

// The chain is verified with an explicit purpose, and the usages checked here,
// because OpenSSL has no purpose for code signing.
Verdict CheckChainAndSigner(CMS_ContentInfo* cms, X509* leaf, EVP_PKEY* key, Signer signer) {
  std::string why;
  StorePtr store = AnchorStore(&why);
  if (!store) return Make(Outcome::kUntrusted, why);
  CertStackPtr untrusted(CMS_get1_certs(cms));
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted.get()) != 1 ||
      X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY) != 1) {
    return Make(Outcome::kUntrusted, "cannot set up chain verification: " + TakeOpenSslErrors());
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return Make(Outcome::kUntrusted,
                std::string("certificate chain: ") + X509_verify_cert_error_string(error));
  }
  const Verdict carried = CarriesExactlyTheChain(cms, X509_STORE_CTX_get0_chain(ctx.get()));
  if (!carried.valid()) return carried;
  if (!KeyStrongEnough(key, &why)) {
    return Make(Outcome::kUntrusted, "signer's key is too weak: " + why);
  }

  if (!SignsCode(leaf, &why)) return Make(Outcome::kUntrusted, "signer's certificate " + why);
  const Verdict roles = CheckRoles(X509_STORE_CTX_get0_chain(ctx.get()));
  if (!roles.valid()) return roles;
  return CheckSignerRequirement(leaf, signer);
}

}  // namespace Quoventa::Platform::CodeSigning::detail
