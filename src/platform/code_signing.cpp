// Checking a file's code signature, step by step, and what the other
// code_signing_*.cpp files share: OpenSSL's set-up, its errors, positioned reads.
#include "platform/code_signing.h"

#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/code_signing_internal.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform::CodeSigning {
namespace detail {

namespace {

constexpr size_t kReadPiece = 1u << 20;  // content is read and digested this much at a time

// OpenSSL's set-up for the process, asked for before anything else calls into
// it (each part happens once; later requests change nothing). Checking and
// signing depend on the build alone, never on the system's OpenSSL
// configuration file (which may name modules to load into a process that runs
// as root), and the process leaves OpenSSL's tables to its exit rather than
// tearing them down one by one.
constexpr uint64_t kOpenSslSetUp = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;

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

}  // namespace

void FreeCertStack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }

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

  // The signature over the attributes; the chain is checked after it, with an
  // explicit purpose, because OpenSSL has none for code signing.
  X509* leaf = nullptr;
  EVP_PKEY* key = nullptr;
  if (CMS_set1_signers_certs(cms.get(), nullptr, 0) >= 0) {
    CMS_SignerInfo_get0_algs(si, &key, &leaf, nullptr, nullptr);
  }
  if (leaf == nullptr || key == nullptr) {
    return Make(Outcome::kBroken, "signature does not carry its signer's certificate");
  }
  verdict = CheckSignerIdentifier(form, leaf);
  if (!verdict.valid()) return verdict;
  if (EVP_PKEY_get_base_id(key) != form.key_type) {
    return NotTheForm("algorithm does not fit the signer's key");
  }
  if (CMS_SignerInfo_verify(si) != 1) {
    return Make(Outcome::kBroken, "content does not match its signature: " + TakeOpenSslErrors());
  }
  return CheckChainAndSigner(cms.get(), leaf, key, signer);
}

}  // namespace detail

using namespace detail;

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

}  // namespace Quoventa::Platform::CodeSigning
