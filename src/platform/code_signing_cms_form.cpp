// The one form of a signature's DER: the structure the signer writes, walked
// element by element, its canonical encoding and its signed attributes.
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "platform/code_signing_internal.h"

namespace Quoventa::Platform::CodeSigning::detail {
namespace {

// One DER element.
struct DerElement {
  const unsigned char* begin = nullptr;  // of the whole element
  size_t size = 0;
  const unsigned char* body = nullptr;
  size_t body_size = 0;

  template <size_t N>
  bool Is(const unsigned char (&bytes)[N]) const {
    return size == N && std::memcmp(begin, bytes, N) == 0;
  }
  bool SameAs(const DerElement& other) const {
    return size == other.size && std::memcmp(begin, other.begin, size) == 0;
  }
};

// DER elements one after another: one-byte tags and definite lengths; anything
// else is not read. Whether lengths take their shortest form is left to the
// canonical check (EncodesBackTo), which sees every element.
class DerRange {
 public:
  DerRange(const unsigned char* data, size_t size) : at_(data), end_(data + size) {}
  explicit DerRange(const DerElement& outer) : DerRange(outer.body, outer.body_size) {}

  bool AtEnd() const { return at_ == end_; }

  // The next element when it is well formed and tagged `tag`.
  bool Next(unsigned char tag, DerElement* element) {
    const size_t left = static_cast<size_t>(end_ - at_);
    if (left < 2 || at_[0] != tag) return false;
    size_t header = 2;
    size_t body = at_[1];
    if (body & 0x80) {
      const size_t octets = body & 0x7f;
      if (octets == 0 || octets > 4 || left < 2 + octets) return false;
      body = 0;
      for (size_t i = 0; i < octets; ++i) body = (body << 8) | at_[2 + i];
      header += octets;
    }
    if (body > left - header) return false;
    *element = DerElement{at_, header + body, at_ + header, body};
    at_ += header + body;
    return true;
  }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

constexpr unsigned char kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOid = 0x06,
                        kOctetString = 0x04, kContext0 = 0xa0;
// The fixed parts of the form, in DER.
constexpr unsigned char kSignedDataOid[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                            0xf7, 0x0d, 0x01, 0x07, 0x02};
constexpr unsigned char kVersionOne[] = {0x02, 0x01, 0x01};
// encapContentInfo: plain data, the content itself absent (detached).
constexpr unsigned char kDetachedData[] = {0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48,
                                           0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
// rsaEncryption with NULL parameters (PKCS #1 v1.5 signatures).
constexpr unsigned char kRsaSignature[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                           0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};

// A digest of the form: its algorithm identifier (parameters absent) and the
// ECDSA signature algorithm that goes with it (parameters absent).
struct FormDigest {
  const char* name;
  const EVP_MD* (*md)();
  unsigned char algorithm[13];
  unsigned char ecdsa[12];
};
constexpr FormDigest kFormDigests[] = {
    {"SHA-256",
     EVP_sha256,
     {0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
     {0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02}},
    {"SHA-384",
     EVP_sha384,
     {0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
     {0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03}},
    {"SHA-512",
     EVP_sha512,
     {0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
     {0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04}},
};

// Version 1 throughout goes with a signer named by issuer and serial number.
constexpr char kNotVersionOne[] =
    "is not version 1 with its signer named by issuer and serial number";

}  // namespace

Verdict NotTheForm(const std::string& why) { return Make(Outcome::kBroken, "signature " + why); }

// Walks the DER of a signature through the one form the signer writes, so that
// nothing outside what the signature covers can vary but signature values (an
// ECDSA value verifies in two forms, see code_signing.h):
//
//   ContentInfo { signedData, [0] SignedData {
//     version 1, digestAlgorithms { D }, encapContentInfo { data } (detached),
//     certificates [0] { Certificate... }, (no crls)
//     signerInfos { SignerInfo {
//       version 1, issuerAndSerialNumber, D, signedAttrs [0] { ... },
//       signatureAlgorithm, signature } } } }   (no unsignedAttrs)
//
// D is SHA-256, SHA-384 or SHA-512 without parameters; the signature algorithm
// is ECDSA with D, or rsaEncryption with NULL parameters.
Verdict CheckForm(const std::string& der, SignatureForm* form) {
  DerElement content_info, type, explicit_content, signed_data, version, digests, digest, encap,
      certificates, signer_infos, signer_info, sid, signer_digest, attributes, algorithm, value;
  DerRange whole(reinterpret_cast<const unsigned char*>(der.data()), der.size());
  if (!whole.Next(kSequence, &content_info) || !whole.AtEnd()) {
    return NotTheForm("is not one DER structure");
  }
  DerRange outer(content_info);
  if (!outer.Next(kOid, &type) || !type.Is(kSignedDataOid) ||
      !outer.Next(kContext0, &explicit_content) || !outer.AtEnd()) {
    return NotTheForm("is not a CMS SignedData");
  }
  DerRange wrapper(explicit_content);
  if (!wrapper.Next(kSequence, &signed_data) || !wrapper.AtEnd()) {
    return NotTheForm("is not a CMS SignedData");
  }
  DerRange body(signed_data);
  if (!body.Next(kInteger, &version) || !version.Is(kVersionOne)) return NotTheForm(kNotVersionOne);
  if (!body.Next(kSet, &digests)) return NotTheForm("has no digest algorithm list");
  DerRange digest_list(digests);
  if (!digest_list.Next(kSequence, &digest) || !digest_list.AtEnd()) {
    return NotTheForm("must name exactly one digest algorithm");
  }
  if (!body.Next(kSequence, &encap) || !encap.Is(kDetachedData)) {
    return NotTheForm("is not a detached signature over plain data");
  }
  if (!body.Next(kContext0, &certificates) || certificates.body_size == 0) {
    return NotTheForm("carries no certificates");
  }
  for (DerRange list(certificates); !list.AtEnd();) {
    DerElement certificate;
    if (!list.Next(kSequence, &certificate)) return NotTheForm("carries other than certificates");
  }
  if (!body.Next(kSet, &signer_infos) || !body.AtEnd()) {
    return NotTheForm("holds more than certificates and its signer");
  }
  DerRange signers(signer_infos);
  if (!signers.Next(kSequence, &signer_info) || !signers.AtEnd()) {
    return NotTheForm("must have exactly one signer");
  }
  DerRange signer(signer_info);
  if (!signer.Next(kInteger, &version) || !version.Is(kVersionOne) ||
      !signer.Next(kSequence, &sid)) {
    return NotTheForm(kNotVersionOne);
  }
  form->signer_id.assign(reinterpret_cast<const char*>(sid.body), sid.body_size);
  if (!signer.Next(kSequence, &signer_digest) || !signer_digest.SameAs(digest)) {
    return NotTheForm("names two digest algorithms");
  }
  // Optional here; CheckSignedAttributes requires exactly the three.
  signer.Next(kContext0, &attributes);
  if (!signer.Next(kSequence, &algorithm) || !signer.Next(kOctetString, &value)) {
    return NotTheForm("has no signature value");
  }
  if (!signer.AtEnd()) return NotTheForm("has unsigned attributes");

  for (const FormDigest& candidate : kFormDigests) {
    if (!digest.Is(candidate.algorithm)) continue;
    form->md = candidate.md();
    if (algorithm.Is(candidate.ecdsa)) {
      form->key_type = EVP_PKEY_EC;
    } else if (algorithm.Is(kRsaSignature)) {
      form->key_type = EVP_PKEY_RSA;
    } else {
      return NotTheForm("algorithm is not ECDSA with " + std::string(candidate.name) + " nor RSA");
    }
    return Make(Outcome::kValid, "");
  }
  return NotTheForm("digest algorithm is not SHA-256, SHA-384 or SHA-512 without parameters");
}

// OpenSSL finds the signer's certificate by comparing names loosely (letter
// case, string types, even tags), so several identifiers would name the same
// certificate and give the same signature other bytes. Only the one the
// certificate itself holds is taken:
//
//   Certificate { tbsCertificate { [0] version (optional), serialNumber,
//     signature, issuer, ... }, ... }
Verdict CheckSignerIdentifier(const SignatureForm& form, X509* leaf) {
  unsigned char* encoded = nullptr;
  const int size = i2d_X509(leaf, &encoded);
  std::string own;
  DerElement certificate, tbs, version, serial, algorithm, issuer;
  DerRange whole(encoded, size > 0 ? static_cast<size_t>(size) : 0);
  if (whole.Next(kSequence, &certificate)) {
    DerRange outer(certificate);
    if (outer.Next(kSequence, &tbs)) {
      DerRange fields(tbs);
      fields.Next(kContext0, &version);
      if (fields.Next(kInteger, &serial) && fields.Next(kSequence, &algorithm) &&
          fields.Next(kSequence, &issuer)) {
        own.assign(reinterpret_cast<const char*>(issuer.begin), issuer.size);
        own.append(reinterpret_cast<const char*>(serial.begin), serial.size);
      }
    }
  }
  OPENSSL_free(encoded);
  if (own.empty()) return NotTheForm("signer's certificate cannot be read");
  if (own != form.signer_id) {
    return NotTheForm("names its signer in other bytes than the signer's certificate does");
  }
  return Make(Outcome::kValid, "");
}

// DER has one encoding for each value: what was parsed must encode to the
// very bytes it was parsed from.
bool EncodesBackTo(CMS_ContentInfo* cms, const std::string& der) {
  unsigned char* encoded = nullptr;
  const int size = i2d_CMS_ContentInfo(cms, &encoded);
  const bool same = size >= 0 && static_cast<size_t>(size) == der.size() &&
                    std::memcmp(encoded, der.data(), der.size()) == 0;
  OPENSSL_free(encoded);
  return same;
}

// The signed attributes are exactly contentType (plain data), signingTime and
// messageDigest, each with one value; *digest receives the messageDigest.
Verdict CheckSignedAttributes(CMS_SignerInfo* si, std::string* digest) {
  const Verdict wrong =
      NotTheForm("attributes are not exactly contentType, signingTime and messageDigest");
  if (CMS_signed_get_attr_count(si) != 3) return wrong;
  for (const int nid : {NID_pkcs9_contentType, NID_pkcs9_signingTime, NID_pkcs9_messageDigest}) {
    const int at = CMS_signed_get_attr_by_NID(si, nid, -1);
    if (at < 0 || CMS_signed_get_attr_by_NID(si, nid, at) >= 0) return wrong;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, at);
    if (X509_ATTRIBUTE_count(attribute) != 1) return wrong;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    const int type = value != nullptr ? value->type : V_ASN1_UNDEF;
    if (nid == NID_pkcs9_contentType &&
        (type != V_ASN1_OBJECT || OBJ_obj2nid(value->value.object) != NID_pkcs7_data)) {
      return wrong;
    }
    if (nid == NID_pkcs9_signingTime && type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME) {
      return wrong;
    }
    if (nid == NID_pkcs9_messageDigest) {
      if (type != V_ASN1_OCTET_STRING) return wrong;
      digest->assign(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.octet_string)),
          static_cast<size_t>(ASN1_STRING_length(value->value.octet_string)));
    }
  }
  return Make(Outcome::kValid, "");
}

}  // namespace Quoventa::Platform::CodeSigning::detail
