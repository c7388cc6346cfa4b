// What the code_signing_*.cpp files share among themselves; nothing outside
// them includes it (the one public header is code_signing.h).
#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/code_signing.h"
#include "platform/held_folder.h"

namespace Quoventa::Platform::CodeSigning::detail {

// --- Shared by every part (code_signing.cpp). ---------------------------------

constexpr uint64_t kMaxSignatureSize = 1u << 20;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

void FreeCertStack(STACK_OF(X509) * certs);
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertStack>>;

inline Verdict Make(Outcome outcome, std::string reason) {
  return Verdict{outcome, std::move(reason)};
}

// OpenSSL's set-up for the process, asked for before anything else calls into
// it: for checking, or for signing (which also reads keys under legacy PEM
// encryption).
void SetUpOpenSslForChecking();
void SetUpOpenSslForSigning();

// The OpenSSL error queue as one text, emptied.
std::string TakeOpenSslErrors();

// Reads exactly `size` bytes at `offset`; false with errno set when it cannot.
bool PreadExactly(int fd, void* buffer, size_t size, off_t offset);

// Verifies `der` as the signature, in the one form, of the content whose
// digest `content_digest` computes, by the required signer.
using ContentDigest = std::function<Verdict(const EVP_MD* md, std::string* digest)>;
Verdict VerifyCms(const std::string& der, const ContentDigest& content_digest, Signer signer);

// The digest of bytes [0, size) of `bytes`; `bytes` must outlive the result.
ContentDigest MemoryDigest(const std::string& bytes, size_t size);

// --- Where the signature lies (code_signing_framing.cpp). ---------------------

// Reads `size` bytes at `offset` of the signed bytes into *out; false with
// errno set when it cannot.
using ReadAt = std::function<bool(uint64_t offset, size_t size, std::string* out)>;
ReadAt DescriptorReader(int fd);
ReadAt MemoryReader(const std::string& bytes);  // `bytes` must outlive the reader

// The signed bytes are [0, content_size); der is the signature.
struct Located {
  uint64_t content_size = 0;
  std::string der;
};

// A file that starts with "#!".
bool IsScript(const std::string& head);

// The binary trailer at the end of `total` bytes.
Verdict LocateTrailer(const ReadAt& read_at, uint64_t total, Located* located);
// The signature line at the end of the script of `total` bytes, wherever the
// line before it ends.
Verdict LocateScriptLine(const ReadAt& read_at, uint64_t total, Located* located);
// A script's signature line, after a last line that does not continue into
// it (ContinuesIntoScriptLine), or anything else's trailer: what the verifier
// accepts.
Verdict LocateSignature(const ReadAt& read_at, uint64_t total, Located* located);

// Whether the last line of the script `content` (ending with a line feed)
// ends in a backslash: a shell would continue that line into the signature
// line, so such a script is neither signed nor accepted. Only the last two
// bytes of `content` are looked at.
bool ContinuesIntoScriptLine(const std::string& content);

// The signature `der` in each form, to append to the signed bytes.
std::string ScriptLine(const std::string& der);
std::string MakeTrailer(const std::string& der);

// --- The one signature form (code_signing_cms_form.cpp). ----------------------

// What the form check learnt about a signature.
struct SignatureForm {
  const EVP_MD* md = nullptr;
  int key_type = EVP_PKEY_NONE;  // EVP_PKEY_EC or EVP_PKEY_RSA, by the signature algorithm
  std::string signer_id;         // the DER of the signer's issuer name and serial number
};

// A kBroken verdict: "signature " + why.
Verdict NotTheForm(const std::string& why);

// Walks the DER of a signature through the one form the signer writes.
Verdict CheckForm(const std::string& der, SignatureForm* form);

// The signature names `leaf` as its signer in exactly the DER of the leaf's
// own issuer name and serial number.
Verdict CheckSignerIdentifier(const SignatureForm& form, X509* leaf);

// True when `cms`, parsed from `der`, encodes back to exactly `der`.
bool EncodesBackTo(CMS_ContentInfo* cms, const std::string& der);

// The signed attributes are exactly contentType, signingTime and
// messageDigest; *digest receives the messageDigest.
Verdict CheckSignedAttributes(CMS_SignerInfo* si, std::string* digest);

// --- Chain and signer rules (code_signing_chain.cpp). -------------------------

// The subject name of `cert` in one line, for messages.
std::string SubjectOf(X509* cert);

// RSA of 2048 bits or more, or EC on P-256, P-384 or P-521; *why says what
// else it is.
bool KeyStrongEnough(EVP_PKEY* key, std::string* why);

// The chain of `leaf` (whose public key is `key`) through the certificates
// `cms` carries to the build's anchor, those certificates being exactly the
// chain below the anchor, each once; the leaf's usages and the `signer`
// requirement; for a signature whose form and value are already checked.
Verdict CheckChainAndSigner(CMS_ContentInfo* cms, X509* leaf, EVP_PKEY* key, Signer signer);

// --- The signer (code_signing_signer.cpp). ------------------------------------

// The detached signature `der` of `content` by `identity`.
bool SignBytes(const SigningIdentity& identity, const std::string& content, std::string* der,
               std::string* error);

// Writes `bytes` to a file staged beside `name` in the held `folder` and
// renames it over `name` there (the permission bits become `mode`, 0777).
bool ReplaceFile(const HeldFolder& folder, const std::string& name, const std::string& bytes,
                 unsigned mode, std::string* error);

}  // namespace Quoventa::Platform::CodeSigning::detail
