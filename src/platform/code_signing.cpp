// Code signatures with OpenSSL 3: detached CMS in one strict form, after a file's
// bytes (a script's last line or a binary trailer); bundle seals.
#include "platform/code_signing.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/build_settings.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform::CodeSigning {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'C', 'M', 'S', 'S', 'I', 'G'};
constexpr size_t kTrailerFixedSize = 16;  // length field and magic
constexpr char kScriptStart[] = "#!";
constexpr char kScriptMark[] = "# QVCMSSIG ";  // then the base64 of the DER and a line feed
constexpr uint64_t kMaxSignatureSize = 1u << 20;
constexpr uint64_t kMaxScriptLine = sizeof(kScriptMark) - 1 + (kMaxSignatureSize + 2) / 3 * 4 + 1;
constexpr size_t kReadPiece = 1u << 20;  // content is read and digested this much at a time
constexpr uint64_t kMaxManifestSize = 64u << 20;
constexpr int kMaxBundleDepth = 64;
constexpr char kContents[] = "Contents";
constexpr char kSealFolder[] = "_CodeSignature";
constexpr char kSealFile[] = "CodeSeal";

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

void FreeCertStack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertStack>>;

Verdict Make(Outcome outcome, std::string reason) { return Verdict{outcome, std::move(reason)}; }

// OpenSSL's set-up for the process, asked for before anything else calls into
// it (each part happens once; later requests change nothing). Checking and
// signing depend on the build alone, never on the system's OpenSSL
// configuration file (which may name modules to load into a process that runs
// as root), and the process leaves OpenSSL's tables to its exit rather than
// tearing them down one by one.
constexpr uint64_t kOpenSslSetUp = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;

// Checking uses no cipher, so OpenSSL's table of legacy cipher names is left
// out of a process that checks first: building it and copying it into the name
// map is most of what the first check would cost.
void SetUpOpenSslForChecking() {
  OPENSSL_init_crypto(kOpenSslSetUp | OPENSSL_INIT_NO_ADD_ALL_CIPHERS, nullptr);
}

// Signing keeps the table: a signing key under legacy PEM encryption names its
// cipher there. (A process that checked a signature first cannot read such a
// key; none of this system's programs does both.)
void SetUpOpenSslForSigning() { OPENSSL_init_crypto(kOpenSslSetUp, nullptr); }

// The OpenSSL error queue as one text, emptied.
std::string TakeOpenSslErrors() {
  std::string text;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0xf];
  }
  return text;
}

bool PreadExactly(int fd, void* buffer, size_t size, off_t offset) {
  char* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = RetryOnEintr([&] { return ::pread(fd, at, size, offset); });
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank under us
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// --- Where the signature lies. -------------------------------------------------

// Reads `size` bytes at `offset` of the signed bytes into *out; false with
// errno set when it cannot.
using ReadAt = std::function<bool(uint64_t offset, size_t size, std::string* out)>;

ReadAt DescriptorReader(int fd) {
  return [fd](uint64_t offset, size_t size, std::string* out) {
    out->assign(size, '\0');
    return PreadExactly(fd, out->data(), size, static_cast<off_t>(offset));
  };
}

ReadAt MemoryReader(const std::string& bytes) {
  return [&bytes](uint64_t offset, size_t size, std::string* out) {
    *out = bytes.substr(static_cast<size_t>(offset), size);
    return true;
  };
}

bool IsScript(const std::string& head) { return head.compare(0, 2, kScriptStart) == 0; }

std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(size));
  return text;
}

// Standard base64 with padding and nothing else: one text for each value.
bool DecodeBase64Strictly(const std::string& text, std::string* bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++padding;
    } else if (!letter || padding > 0) {
      return false;
    }
  }
  bytes->assign(text.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes->data()),
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0 || static_cast<size_t>(size) < padding) return false;
  bytes->resize(static_cast<size_t>(size) - padding);
  return Base64(*bytes) == text;  // unused bits are zero
}

std::string ScriptLine(const std::string& der) { return kScriptMark + Base64(der) + "\n"; }

std::string MakeTrailer(const std::string& der) {
  std::string trailer = der;
  uint64_t size = der.size();
  for (int i = 0; i < 8; ++i) {
    trailer += static_cast<char>(size & 0xff);
    size >>= 8;
  }
  trailer.append(kMagic, sizeof(kMagic));
  return trailer;
}

// The signed bytes are [0, content_size); der is the signature.
struct Located {
  uint64_t content_size = 0;
  std::string der;
};

// The binary trailer at the end of `total` bytes.
Verdict LocateTrailer(const ReadAt& read_at, uint64_t total, Located* located) {
  if (total < kTrailerFixedSize) return Make(Outcome::kUnsigned, "no code signature");
  std::string tail;
  if (!read_at(total - kTrailerFixedSize, kTrailerFixedSize, &tail)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  if (tail.compare(8, sizeof(kMagic), kMagic, sizeof(kMagic)) != 0) {
    return Make(Outcome::kUnsigned, "no code signature");
  }
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(tail[i]);
  if (size == 0 || size > kMaxSignatureSize || size > total - kTrailerFixedSize) {
    return Make(Outcome::kBroken, "malformed signature trailer");
  }
  located->content_size = total - kTrailerFixedSize - size;
  if (!read_at(located->content_size, static_cast<size_t>(size), &located->der)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  return Make(Outcome::kValid, "");
}

// The signature line that ends a script of `total` bytes: after a line feed,
// kScriptMark, the base64 of the DER and one line feed, then nothing.
Verdict LocateScriptLine(const ReadAt& read_at, uint64_t total, Located* located) {
  const size_t window = static_cast<size_t>(std::min<uint64_t>(total, kMaxScriptLine + 1));
  std::string tail;
  if (!read_at(total - window, window, &tail)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  const size_t mark = sizeof(kScriptMark) - 1;
  const size_t feed = tail.size() >= 2 && tail.back() == '\n' ? tail.rfind('\n', tail.size() - 2)
                                                              : std::string::npos;
  if (feed == std::string::npos || tail.compare(feed + 1, mark, kScriptMark) != 0) {
    if (tail.find(kMagic, 0, sizeof(kMagic)) != std::string::npos) {
      return Make(Outcome::kBroken, "a script's signature must be its last line, alone");
    }
    return Make(Outcome::kUnsigned, "no code signature");
  }
  const std::string text = tail.substr(feed + 1 + mark, tail.size() - feed - 2 - mark);
  if (!DecodeBase64Strictly(text, &located->der) || located->der.size() > kMaxSignatureSize) {
    return Make(Outcome::kBroken, "signature line is not in its strict form");
  }
  located->content_size = total - (tail.size() - feed - 1);
  return Make(Outcome::kValid, "");
}

// A script carries its signature as its last line, anything else as a trailer.
Verdict LocateSignature(const ReadAt& read_at, uint64_t total, Located* located) {
  std::string head;
  if (total >= 2 && !read_at(0, 2, &head)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  return IsScript(head) ? LocateScriptLine(read_at, total, located)
                        : LocateTrailer(read_at, total, located);
}

// --- The one signature form. ---------------------------------------------------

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

// What the form check learnt about a signature.
struct SignatureForm {
  const EVP_MD* md = nullptr;
  int key_type = EVP_PKEY_NONE;  // EVP_PKEY_EC or EVP_PKEY_RSA, by the signature algorithm
};

Verdict NotTheForm(const std::string& why) { return Make(Outcome::kBroken, "signature " + why); }

// Version 1 throughout goes with a signer named by issuer and serial number.
constexpr char kNotVersionOne[] =
    "is not version 1 with its signer named by issuer and serial number";

// Walks the DER of a signature through the one form the signer writes, so that
// nothing outside what the signature covers can vary:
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

// --- Checking one signature. ---------------------------------------------------

// Computes the digest `md` of the signed content into *digest; a verdict other
// than kValid when the content cannot be read.
using ContentDigest = std::function<Verdict(const EVP_MD* md, std::string* digest)>;

Verdict FinishDigest(EVP_MD_CTX* ctx, std::string* digest) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, value, &size) != 1) {
    return Make(Outcome::kUnreadable, "digest: " + TakeOpenSslErrors());
  }
  digest->assign(reinterpret_cast<char*>(value), size);
  return Make(Outcome::kValid, "");
}

// The digest of bytes [0, size) of `fd`, read with pread in large pieces.
ContentDigest DescriptorDigest(int fd, uint64_t size) {
  return [fd, size](const EVP_MD* md, std::string* digest) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
      return Make(Outcome::kUnreadable, "digest: " + TakeOpenSslErrors());
    }
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kReadPiece)));
    for (uint64_t offset = 0; offset < size;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
      if (!PreadExactly(fd, buffer.data(), piece, static_cast<off_t>(offset))) {
        return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
      }
      EVP_DigestUpdate(ctx.get(), buffer.data(), piece);
      offset += piece;
    }
    return FinishDigest(ctx.get(), digest);
  };
}

ContentDigest MemoryDigest(const std::string& bytes, size_t size) {
  return [&bytes, size](const EVP_MD* md, std::string* digest) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), size) != 1) {
      return Make(Outcome::kUnreadable, "digest: " + TakeOpenSslErrors());
    }
    return FinishDigest(ctx.get(), digest);
  };
}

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

// True when every certificate the signature carries is on `chain`.
bool CarriesOnlyTheChain(CMS_ContentInfo* cms, STACK_OF(X509) * chain) {
  CertStackPtr carried(CMS_get1_certs(cms));
  for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
    bool on_chain = false;
    for (int j = 0; !on_chain && j < sk_X509_num(chain); ++j) {
      on_chain = X509_cmp(sk_X509_value(carried.get(), i), sk_X509_value(chain, j)) == 0;
    }
    if (!on_chain) return false;
  }
  return carried != nullptr;
}

// Verifies `der` as the signature, in the one form, of the content that
// `content_digest` reads.
Verdict VerifyCms(const std::string& der, const ContentDigest& content_digest, Signer signer) {
  SignatureForm form;
  Verdict verdict = CheckForm(der, &form);
  if (!verdict.valid()) return verdict;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Make(Outcome::kBroken, "signature is not a DER CMS structure");
  }
  if (!EncodesBackTo(cms.get(), der)) return NotTheForm("is not in canonical DER");
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  std::string signed_digest;
  verdict = CheckSignedAttributes(si, &signed_digest);
  if (!verdict.valid()) return verdict;

  std::string content;
  verdict = content_digest(form.md, &content);
  if (!verdict.valid()) return verdict;
  if (content != signed_digest)
    return Make(Outcome::kBroken, "content does not match its signature");

  // The signature over the attributes; the chain is checked below, with an
  // explicit purpose, because OpenSSL has none for code signing.
  X509* leaf = nullptr;
  EVP_PKEY* key = nullptr;
  if (CMS_set1_signers_certs(cms.get(), nullptr, 0) >= 0) {
    CMS_SignerInfo_get0_algs(si, &key, &leaf, nullptr, nullptr);
  }
  if (leaf == nullptr || key == nullptr) {
    return Make(Outcome::kBroken, "signature does not carry its signer's certificate");
  }
  if (EVP_PKEY_get_base_id(key) != form.key_type) {
    return NotTheForm("algorithm does not fit the signer's key");
  }
  if (CMS_SignerInfo_verify(si) != 1) {
    return Make(Outcome::kBroken, "content does not match its signature: " + TakeOpenSslErrors());
  }

  std::string why;
  StorePtr store = AnchorStore(&why);
  if (!store) return Make(Outcome::kUntrusted, why);
  CertStackPtr untrusted(CMS_get1_certs(cms.get()));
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
  if (!CarriesOnlyTheChain(cms.get(), X509_STORE_CTX_get0_chain(ctx.get()))) {
    return NotTheForm("carries a certificate that is not on its chain");
  }
  if (!KeyStrongEnough(key, &why)) {
    return Make(Outcome::kUntrusted, "signer's key is too weak: " + why);
  }

  const uint32_t extensions = X509_get_extension_flags(leaf);
  if ((extensions & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) {
    return Make(Outcome::kUntrusted, "signer's certificate is not for code signing");
  }
  if ((extensions & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0) {
    return Make(Outcome::kUntrusted, "signer's certificate does not allow digital signatures");
  }
  return CheckSignerRequirement(leaf, signer);
}

Verdict VerifyDescriptorImpl(int fd, Signer signer) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Make(Outcome::kUnreadable, ErrnoMessage("fstat", errno));
  if (!S_ISREG(st.st_mode)) return Make(Outcome::kUnreadable, "not a regular file");
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  Located located;
  const Verdict found = LocateSignature(DescriptorReader(fd), total, &located);
  if (!found.valid()) return found;
  return VerifyCms(located.der, DescriptorDigest(fd, located.content_size), signer);
}

// --- Bundles. ---------------------------------------------------------------

// The names in the folder open at `dirfd`, without "." and "..".
bool ListFolder(int dirfd, std::vector<std::string>* names, std::string* error) {
  const int fd =
      RetryOnEintr([&] { return ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    *error = ErrnoMessage("open folder", errno);
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    *error = ErrnoMessage("fdopendir", errno);
    ::close(fd);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) {
    *error = ErrnoMessage("readdir", read_error);
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

bool Sha256OfDescriptor(int fd, std::string* hex, std::string* error) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    *error = TakeOpenSslErrors();
    return false;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0) {
      *error = ErrnoMessage("read", errno);
      return false;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
    *error = TakeOpenSslErrors();
    return false;
  }
  *hex = Hex(digest, size);
  return true;
}

struct ManifestEntry {
  std::string path;
  std::string line;
};

// A failure of the walk: kBroken for what the seal forbids, kUnreadable for
// what could not be read.
struct WalkFailure {
  Outcome outcome = Outcome::kBroken;
  std::string reason;
};

// The target of the link `name` in the folder open at `dirfd`.
bool ReadLinkAt(int dirfd, const std::string& name, size_t size_hint, std::string* target) {
  std::vector<char> buffer(std::max<size_t>(size_hint, 255) + 1);
  const ssize_t n = ::readlinkat(dirfd, name.c_str(), buffer.data(), buffer.size());
  if (n < 0 || static_cast<size_t>(n) >= buffer.size()) {
    if (n >= 0) errno = EIO;  // the link grew under us
    return false;
  }
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = path.find('/', start)) != std::string::npos; start = end + 1) {
    parts.push_back(path.substr(start, end - start));
  }
  parts.push_back(path.substr(start));
  return parts;
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// True when the link whose folder is `folder` (under Contents, "" for Contents
// itself) and whose target is `target` resolves inside Contents, following
// the links it meets there as the kernel would. A target that is absolute,
// that climbs above Contents at any step, or that meets too many links does
// not. Past a name that is missing or not a folder the rest cannot resolve,
// and is judged by its text.
bool LinkStaysInside(int contents_fd, const std::string& folder, const std::string& target) {
  constexpr int kMaxLinks = 40;
  if (target.empty() || target[0] == '/') return false;
  std::vector<std::string> at = folder.empty() ? std::vector<std::string>() : PathParts(folder);
  std::vector<std::string> rest = PathParts(target);
  std::reverse(rest.begin(), rest.end());  // the next part is at the back
  int links = 0;
  bool resolving = true;
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    if (!resolving) continue;
    const std::string path = JoinParts(at);
    struct stat st {};
    if (::fstatat(contents_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      resolving = false;
    } else if (S_ISLNK(st.st_mode)) {
      std::string next;
      if (++links > kMaxLinks ||
          !ReadLinkAt(contents_fd, path, static_cast<size_t>(st.st_size), &next) || next.empty() ||
          next[0] == '/') {
        return false;
      }
      at.pop_back();  // the link's target is relative to the link's folder
      std::vector<std::string> parts = PathParts(next);
      rest.insert(rest.end(), parts.rbegin(), parts.rend());
    } else if (!S_ISDIR(st.st_mode)) {
      resolving = false;
    }
  }
  return true;
}

bool WalkContents(int contents_fd, int dirfd, const std::string& prefix, int depth,
                  std::vector<ManifestEntry>* entries, WalkFailure* failure) {
  if (depth > kMaxBundleDepth) {
    *failure = {Outcome::kBroken, "folders nested too deep under Contents"};
    return false;
  }
  std::vector<std::string> names;
  std::string error;
  if (!ListFolder(dirfd, &names, &error)) {
    *failure = {Outcome::kUnreadable, prefix + ": " + error};
    return false;
  }
  for (const std::string& name : names) {
    if (prefix.empty() && name == kSealFolder) continue;
    const std::string path = prefix + name;
    if (name.find('\n') != std::string::npos) {
      *failure = {Outcome::kBroken, "entry name holds a line feed"};
      return false;
    }
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *failure = {Outcome::kUnreadable, ErrnoMessage(path, errno)};
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      ScopedFd sub(RetryOnEintr([&] {
        return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }));
      if (!sub.valid()) {
        *failure = {Outcome::kUnreadable, ErrnoMessage(path, errno)};
        return false;
      }
      if (!WalkContents(contents_fd, sub.get(), path + "/", depth + 1, entries, failure)) {
        return false;
      }
    } else if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (!ReadLinkAt(dirfd, name, static_cast<size_t>(st.st_size), &target)) {
        *failure = {Outcome::kUnreadable, ErrnoMessage(path, errno)};
        return false;
      }
      // What a link leads to outside the bundle could change under a valid seal.
      if (!LinkStaysInside(contents_fd,
                           prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1), target)) {
        *failure = {Outcome::kBroken, "link leads outside the bundle: " + path};
        return false;
      }
      entries->push_back(
          {path, "L " + Hex(reinterpret_cast<const unsigned char*>(target.data()), target.size()) +
                     " " + path});
    } else if (S_ISREG(st.st_mode)) {
      ScopedFd file(RetryOnEintr([&] {
        return ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      }));
      struct stat opened {};
      if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
        *failure = {Outcome::kUnreadable, ErrnoMessage(path, errno)};
        return false;
      }
      if (!S_ISREG(opened.st_mode)) {
        *failure = {Outcome::kBroken, "entry of another kind than file, folder or link: " + path};
        return false;
      }
      std::string digest;
      if (!Sha256OfDescriptor(file.get(), &digest, &error)) {
        *failure = {Outcome::kUnreadable, path + ": " + error};
        return false;
      }
      entries->push_back({path, "F " + digest + " " + path});
    } else {
      *failure = {Outcome::kBroken, "entry of another kind than file, folder or link: " + path};
      return false;
    }
  }
  return true;
}

bool BuildManifest(int contents_fd, std::string* manifest, WalkFailure* failure) {
  std::vector<ManifestEntry> entries;
  if (!WalkContents(contents_fd, contents_fd, "", 0, &entries, failure)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  manifest->clear();
  for (const ManifestEntry& entry : entries) *manifest += entry.line + "\n";
  return true;
}

// Path → line of a manifest text.
std::map<std::string, std::string> ManifestLines(const std::string& manifest) {
  std::map<std::string, std::string> lines;
  size_t start = 0;
  while (start < manifest.size()) {
    size_t end = manifest.find('\n', start);
    if (end == std::string::npos) end = manifest.size();
    const std::string line = manifest.substr(start, end - start);
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    lines[second == std::string::npos ? line : line.substr(second + 1)] = line;
    start = end + 1;
  }
  return lines;
}

// The first path on which the sealed and the present manifest disagree.
std::string FirstDifference(const std::string& sealed, const std::string& present) {
  const auto a = ManifestLines(sealed);
  const auto b = ManifestLines(present);
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() || j != b.end()) {
    if (j == b.end() || (i != a.end() && i->first < j->first)) return "removed " + i->first;
    if (i == a.end() || j->first < i->first) return "added " + j->first;
    if (i->second != j->second) return "changed " + i->first;
    ++i;
    ++j;
  }
  return "manifest differs";
}

ScopedFd OpenFolderAt(int dirfd, const char* name) {
  return ScopedFd(RetryOnEintr(
      [&] { return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

// Opens the bundle and its "Contents", refusing anything beside "Contents".
bool OpenBundleContents(const std::string& bundle_path, ScopedFd* contents, Verdict* failure) {
  ScopedFd bundle(RetryOnEintr(
      [&] { return ::open(bundle_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!bundle.valid()) {
    *failure = Make(Outcome::kUnreadable, ErrnoMessage(bundle_path, errno));
    return false;
  }
  std::vector<std::string> top;
  std::string error;
  if (!ListFolder(bundle.get(), &top, &error)) {
    *failure = Make(Outcome::kUnreadable, error);
    return false;
  }
  for (const std::string& name : top) {
    if (name != kContents) {
      *failure = Make(Outcome::kBroken, "unsealed entry beside Contents: " + name);
      return false;
    }
  }
  *contents = OpenFolderAt(bundle.get(), kContents);
  if (!contents->valid()) {
    const int error_number = errno;
    *failure = error_number == ENOENT
                   ? Make(Outcome::kUnsigned, "bundle has no Contents folder")
                   : Make(Outcome::kBroken, ErrnoMessage("Contents", error_number));
    return false;
  }
  return true;
}

// Reads a whole regular file open at `fd`, up to `limit` bytes.
bool ReadAll(int fd, uint64_t limit, std::string* bytes, Verdict* failure) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *failure = Make(Outcome::kBroken, "seal is not a regular file");
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    *failure = Make(Outcome::kBroken, "seal is too large");
    return false;
  }
  bytes->assign(static_cast<size_t>(st.st_size), '\0');
  if (!PreadExactly(fd, bytes->data(), bytes->size(), 0)) {
    *failure = Make(Outcome::kUnreadable, ErrnoMessage("read seal", errno));
    return false;
  }
  return true;
}

// --- Signing. -----------------------------------------------------------------

struct LoadedIdentity {
  KeyPtr key;
  X509Ptr leaf;
  CertStackPtr chain{sk_X509_new_null()};
};

bool LoadIdentity(const SigningIdentity& identity, LoadedIdentity* loaded, std::string* error) {
  BioPtr key_bio(BIO_new_file(identity.key_path.c_str(), "r"));
  if (key_bio) loaded->key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!loaded->key) {
    *error = "cannot read the private key " + identity.key_path + ": " + TakeOpenSslErrors();
    return false;
  }
  BioPtr chain_bio(BIO_new_file(identity.certificate_chain_path.c_str(), "r"));
  while (chain_bio) {
    X509Ptr cert(PEM_read_bio_X509(chain_bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    if (!loaded->leaf) {
      loaded->leaf = std::move(cert);
    } else if (sk_X509_push(loaded->chain.get(), cert.get()) > 0) {
      cert.release();
    }
  }
  ERR_clear_error();
  if (!loaded->leaf) {
    *error = "no certificate in " + identity.certificate_chain_path;
    return false;
  }
  if (X509_check_private_key(loaded->leaf.get(), loaded->key.get()) != 1) {
    ERR_clear_error();
    *error = "the private key does not belong to the first certificate of the chain";
    return false;
  }
  // Signatures that the verifier would refuse are not made.
  std::string why;
  if (!KeyStrongEnough(loaded->key.get(), &why)) {
    *error = "the signing key is too weak: " + why;
    return false;
  }
  return true;
}

// `bytes` without a signature that a signer put there before, in either
// form, so that a file signed again is signed over its original bytes.
std::string WithoutSignature(const std::string& bytes) {
  const ReadAt read_at = MemoryReader(bytes);
  Located located;
  if (!LocateSignature(read_at, bytes.size(), &located).valid() &&
      !LocateTrailer(read_at, bytes.size(), &located).valid()) {
    return bytes;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(located.der.data());
  CmsPtr old(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(located.der.size())));
  return old ? bytes.substr(0, static_cast<size_t>(located.content_size)) : bytes;
}

bool SignContent(const LoadedIdentity& identity, const std::string& content, std::string* der,
                 std::string* error) {
  const unsigned int flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL | CMS_NOSMIMECAP;
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  bool ok = cms && data &&
            CMS_add1_signer(cms.get(), identity.leaf.get(), identity.key.get(), EVP_sha256(),
                            flags) != nullptr;
  for (int i = 0; ok && i < sk_X509_num(identity.chain.get()); ++i) {
    ok = CMS_add1_cert(cms.get(), sk_X509_value(identity.chain.get(), i)) == 1;
  }
  ok = ok && CMS_final(cms.get(), data.get(), nullptr, flags) == 1;
  unsigned char* encoded = nullptr;
  const int size = ok ? i2d_CMS_ContentInfo(cms.get(), &encoded) : -1;
  if (size <= 0) {
    *error = "cannot make the signature: " + TakeOpenSslErrors();
    return false;
  }
  der->assign(reinterpret_cast<char*>(encoded), static_cast<size_t>(size));
  OPENSSL_free(encoded);
  return true;
}

// Writes `bytes` to a temporary file beside `path` and renames it over `path`.
bool ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode,
                 std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temp = folder + ".qvsign-XXXXXX";
  ScopedFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.valid()) {
    *error = ErrnoMessage("create " + temp, errno);
    return false;
  }
  const char* at = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = RetryOnEintr([&] { return ::write(out.get(), at, left); });
    if (n <= 0) {
      *error = ErrnoMessage("write " + temp, errno);
      ok = false;
    } else {
      at += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (ok && ::fchmod(out.get(), mode) != 0) {
    *error = ErrnoMessage("chmod " + temp, errno);
    ok = false;
  }
  out.reset();
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = ErrnoMessage("rename to " + path, errno);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

Verdict VerifyDescriptor(int fd, Signer signer) {
  SetUpOpenSslForChecking();
  ERR_clear_error();
  Verdict verdict = VerifyDescriptorImpl(fd, signer);
  ERR_clear_error();
  return verdict;
}

Verdict VerifyPath(const std::string& path, Signer signer) {
  SetUpOpenSslForChecking();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Make(Outcome::kUnreadable, ErrnoMessage(path, errno));
  if (S_ISDIR(st.st_mode)) return VerifyBundle(path, signer);
  ScopedFd fd(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.valid()) return Make(Outcome::kUnreadable, ErrnoMessage(path, errno));
  return VerifyDescriptor(fd.get(), signer);
}

Verdict VerifyBundle(const std::string& bundle_path, Signer signer) {
  SetUpOpenSslForChecking();
  ERR_clear_error();
  Verdict failure;
  ScopedFd contents;
  if (!OpenBundleContents(bundle_path, &contents, &failure)) return failure;

  ScopedFd seal_folder = OpenFolderAt(contents.get(), kSealFolder);
  if (!seal_folder.valid()) {
    return errno == ENOENT ? Make(Outcome::kUnsigned, "bundle has no seal")
                           : Make(Outcome::kBroken, ErrnoMessage(kSealFolder, errno));
  }
  std::vector<std::string> seal_names;
  std::string error;
  if (!ListFolder(seal_folder.get(), &seal_names, &error)) {
    return Make(Outcome::kUnreadable, error);
  }
  if (seal_names.empty()) return Make(Outcome::kUnsigned, "bundle has no seal");
  if (seal_names.size() != 1 || seal_names.front() != kSealFile) {
    return Make(Outcome::kBroken, "unsealed entry in _CodeSignature");
  }
  ScopedFd seal(RetryOnEintr([&] {
    return ::openat(seal_folder.get(), kSealFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!seal.valid()) return Make(Outcome::kBroken, ErrnoMessage(kSealFile, errno));

  // The seal is read once into memory, and both its signature and the
  // comparison use that copy.
  std::string bytes;
  if (!ReadAll(seal.get(), kMaxManifestSize + kMaxSignatureSize, &bytes, &failure)) return failure;
  Located located;
  Verdict verdict = LocateTrailer(MemoryReader(bytes), bytes.size(), &located);
  if (!verdict.valid()) return verdict;
  const size_t manifest_size = static_cast<size_t>(located.content_size);
  verdict = VerifyCms(located.der, MemoryDigest(bytes, manifest_size), signer);
  ERR_clear_error();
  if (!verdict.valid()) return verdict;
  const std::string sealed_manifest = bytes.substr(0, manifest_size);

  std::string present;
  WalkFailure walk;
  if (!BuildManifest(contents.get(), &present, &walk)) return Make(walk.outcome, walk.reason);
  if (present != sealed_manifest) {
    return Make(Outcome::kBroken,
                "bundle differs from its seal: " + FirstDifference(sealed_manifest, present));
  }
  return verdict;
}

bool SignFile(const std::string& input, const std::string& output, const SigningIdentity& identity,
              std::string* error) {
  SetUpOpenSslForSigning();
  ERR_clear_error();
  ScopedFd in(RetryOnEintr([&] { return ::open(input.c_str(), O_RDONLY | O_CLOEXEC); }));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0) {
    *error = ErrnoMessage(input, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = input + " is not a regular file";
    return false;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (!PreadExactly(in.get(), bytes.data(), bytes.size(), 0)) {
    *error = ErrnoMessage("read " + input, errno);
    return false;
  }
  std::string content = WithoutSignature(bytes);
  ERR_clear_error();
  // A script gets its signature as a last line of its own; the line feed that
  // ends the line before it is part of what is signed.
  const bool script = IsScript(content);
  if (script && content.back() != '\n') content += '\n';

  LoadedIdentity loaded;
  std::string der;
  if (!LoadIdentity(identity, &loaded, error) || !SignContent(loaded, content, &der, error)) {
    return false;
  }
  return ReplaceFile(output, content + (script ? ScriptLine(der) : MakeTrailer(der)),
                     st.st_mode & 07777, error);
}

bool SealBundle(const std::string& bundle_path, const SigningIdentity& identity,
                std::string* error) {
  SetUpOpenSslForSigning();
  ERR_clear_error();
  Verdict failure;
  ScopedFd contents;
  if (!OpenBundleContents(bundle_path, &contents, &failure)) {
    *error = failure.reason;
    return false;
  }
  std::string manifest;
  WalkFailure walk;
  if (!BuildManifest(contents.get(), &manifest, &walk)) {
    *error = walk.reason;
    return false;
  }
  LoadedIdentity loaded;
  std::string der;
  if (!LoadIdentity(identity, &loaded, error) || !SignContent(loaded, manifest, &der, error)) {
    return false;
  }
  if (::mkdirat(contents.get(), kSealFolder, 0755) != 0 && errno != EEXIST) {
    *error = ErrnoMessage(std::string("create ") + kSealFolder, errno);
    return false;
  }
  const std::string seal_path = bundle_path + "/" + kContents + "/" + kSealFolder + "/" + kSealFile;
  return ReplaceFile(seal_path, manifest + MakeTrailer(der), 0644, error);
}

}  // namespace Quoventa::Platform::CodeSigning
