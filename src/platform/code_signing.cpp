// Code signatures with OpenSSL 3: detached CMS in a file trailer, bundle seals.
#include "platform/code_signing.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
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
#include <map>
#include <memory>
#include <vector>

#include "platform/build_settings.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform::CodeSigning {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'C', 'M', 'S', 'S', 'I', 'G'};
constexpr size_t kTrailerFixedSize = 16;  // length field and magic
constexpr uint64_t kMaxSignatureSize = 1u << 20;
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
void FreeStackOnly(STACK_OF(X509) * certs) { sk_X509_free(certs); }
using CertViewPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeStackOnly>>;

Verdict Make(Outcome outcome, std::string reason) { return Verdict{outcome, std::move(reason)}; }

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

// --- The trailer. ------------------------------------------------------------

// Reads the 16 fixed bytes at the end of a file of `total` bytes and works out
// where the signature lies. kValid means a trailer was found.
Verdict ParseTrailerTail(const unsigned char tail[kTrailerFixedSize], uint64_t total,
                         uint64_t* signature_size) {
  if (std::memcmp(tail + 8, kMagic, sizeof(kMagic)) != 0) {
    return Make(Outcome::kUnsigned, "no code signature");
  }
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | tail[i];
  if (size == 0 || size > kMaxSignatureSize || size > total - kTrailerFixedSize) {
    return Make(Outcome::kBroken, "malformed signature trailer");
  }
  *signature_size = size;
  return Make(Outcome::kValid, "");
}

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

// Splits bytes held in memory into content and signature.
Verdict SplitSigned(const std::string& bytes, std::string* content, std::string* der) {
  if (bytes.size() < kTrailerFixedSize) return Make(Outcome::kUnsigned, "no code signature");
  uint64_t size = 0;
  Verdict found = ParseTrailerTail(
      reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - kTrailerFixedSize),
      bytes.size(), &size);
  if (!found.valid()) return found;
  const size_t content_size = bytes.size() - kTrailerFixedSize - size;
  *content = bytes.substr(0, content_size);
  *der = bytes.substr(content_size, size);
  return found;
}

// --- Reading a byte range of a descriptor as a BIO, for streaming digests. ---

struct RangeSource {
  int fd;
  off_t offset;
  off_t end;
  int error;  // errno of a failed read, 0 when none
};

int RangeRead(BIO* bio, char* out, int size) {
  auto* source = static_cast<RangeSource*>(BIO_get_data(bio));
  if (source->offset >= source->end || size <= 0) return 0;
  const size_t want =
      static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), source->end - source->offset));
  const ssize_t n = RetryOnEintr([&] { return ::pread(source->fd, out, want, source->offset); });
  if (n <= 0) {
    source->error = n < 0 ? errno : EIO;
    return -1;
  }
  source->offset += n;
  return static_cast<int>(n);
}

long RangeCtrl(BIO* bio, int cmd, long /*num*/, void* /*ptr*/) {
  auto* source = static_cast<RangeSource*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_EOF:
      return source->offset >= source->end ? 1 : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int RangeCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* RangeMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qv file range");
    if (m != nullptr) {
      BIO_meth_set_read(m, RangeRead);
      BIO_meth_set_ctrl(m, RangeCtrl);
      BIO_meth_set_create(m, RangeCreate);
    }
    return m;
  }();
  return method;
}

BioPtr NewRangeBio(RangeSource* source) {
  const BIO_METHOD* method = RangeMethod();
  if (method == nullptr) return BioPtr();
  BioPtr bio(BIO_new(method));
  if (bio) BIO_set_data(bio.get(), source);
  return bio;
}

// --- Checking one signature. ---------------------------------------------------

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

// Verifies `der` as the detached signature of `content` (read to its end).
// `source` (may be null) tells a read failure of the content apart.
Verdict VerifyCms(const std::string& der, BIO* content, const RangeSource* source, Signer signer) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return Make(Outcome::kBroken, "signature is not a DER CMS structure");
  }
  // Only a detached SignedData over plain data: a signature that carried its
  // own content would be checked against that instead of the file.
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      CMS_is_detached(cms.get()) != 1 ||
      OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_pkcs7_data) {
    ERR_clear_error();
    return Make(Outcome::kBroken, "signature is not a detached CMS SignedData");
  }
  if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
    return Make(Outcome::kBroken, "signature must have exactly one signer");
  }

  // The signature over the bytes first; the chain is checked below, with an
  // explicit purpose, because OpenSSL has none for code signing.
  if (CMS_verify(cms.get(), nullptr, nullptr, content, nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    if (source != nullptr && source->error != 0) {
      ERR_clear_error();
      return Make(Outcome::kUnreadable, ErrnoMessage("read", source->error));
    }
    return Make(Outcome::kBroken, "content does not match its signature: " + TakeOpenSslErrors());
  }

  CertViewPtr signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) {
    ERR_clear_error();
    return Make(Outcome::kBroken, "signature must have exactly one signer certificate");
  }
  X509* leaf = sk_X509_value(signers.get(), 0);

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
  if (total < kTrailerFixedSize) return Make(Outcome::kUnsigned, "no code signature");

  unsigned char tail[kTrailerFixedSize];
  if (!PreadExactly(fd, tail, sizeof(tail), static_cast<off_t>(total - kTrailerFixedSize))) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  uint64_t signature_size = 0;
  Verdict found = ParseTrailerTail(tail, total, &signature_size);
  if (!found.valid()) return found;

  const uint64_t content_size = total - kTrailerFixedSize - signature_size;
  std::string der(signature_size, '\0');
  if (!PreadExactly(fd, der.data(), der.size(), static_cast<off_t>(content_size))) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  RangeSource source{fd, 0, static_cast<off_t>(content_size), 0};
  BioPtr content = NewRangeBio(&source);
  if (!content) return Make(Outcome::kUnreadable, TakeOpenSslErrors());
  return VerifyCms(der, content.get(), &source, signer);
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

bool WalkContents(int dirfd, const std::string& prefix, int depth,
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
      if (!WalkContents(sub.get(), path + "/", depth + 1, entries, failure)) return false;
    } else if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        *failure = {Outcome::kUnreadable, ErrnoMessage(path, n < 0 ? errno : EIO)};
        return false;
      }
      entries->push_back(
          {path, "L " + Hex(reinterpret_cast<unsigned char*>(target.data()), n) + " " + path});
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
  if (!WalkContents(contents_fd, "", 0, &entries, failure)) return false;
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
  return true;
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
  ERR_clear_error();
  Verdict verdict = VerifyDescriptorImpl(fd, signer);
  ERR_clear_error();
  return verdict;
}

Verdict VerifyPath(const std::string& path, Signer signer) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Make(Outcome::kUnreadable, ErrnoMessage(path, errno));
  if (S_ISDIR(st.st_mode)) return VerifyBundle(path, signer);
  ScopedFd fd(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.valid()) return Make(Outcome::kUnreadable, ErrnoMessage(path, errno));
  return VerifyDescriptor(fd.get(), signer);
}

Verdict VerifyBundle(const std::string& bundle_path, Signer signer) {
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
  std::string sealed_manifest;
  std::string der;
  Verdict verdict = SplitSigned(bytes, &sealed_manifest, &der);
  if (!verdict.valid()) return verdict;
  BioPtr content(BIO_new_mem_buf(sealed_manifest.data(), static_cast<int>(sealed_manifest.size())));
  verdict = VerifyCms(der, content.get(), nullptr, signer);
  ERR_clear_error();
  if (!verdict.valid()) return verdict;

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
  // A file signed before is signed again over its original bytes.
  std::string content;
  std::string old_der;
  if (SplitSigned(bytes, &content, &old_der).valid()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(old_der.data());
    CmsPtr old(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(old_der.size())));
    if (!old) content = bytes;
  } else {
    content = bytes;
  }
  ERR_clear_error();

  LoadedIdentity loaded;
  std::string der;
  if (!LoadIdentity(identity, &loaded, error) || !SignContent(loaded, content, &der, error)) {
    return false;
  }
  return ReplaceFile(output, content + MakeTrailer(der), st.st_mode & 07777, error);
}

bool SealBundle(const std::string& bundle_path, const SigningIdentity& identity,
                std::string* error) {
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
