// Code-signing fixtures: certificates made with OpenSSL at run time.
#include "support/signing.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/task.h"

namespace QvTest {
namespace {

// Deleters that let unique_ptr free OpenSSL keys and certificates.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Takes the oldest queued OpenSSL error and then clears the queue, so a later message does not
// repeat older errors; "unknown" when the queue is empty.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown";
  if (code != 0) ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  return text;
}

// A new key: "P-224", "P-256", "P-384" (EC) or "RSA-<bits>".
Key NewKey(const std::string& kind = "P-256") {
  // "RSA-2048" gives a 2048-bit RSA key; any other kind is passed as a curve name, and a
  // non-numeric RSA size makes std::stoul throw.
  Key key(kind.compare(0, 4, "RSA-") == 0
              ? EVP_RSA_gen(static_cast<unsigned>(std::stoul(kind.substr(4))))
              : EVP_EC_gen(kind.c_str()));
  if (!key) ADD_FAILURE() << kind << " key: " << OpenSslError();
  return key;
}

// The issuer is set in the context so the authority key identifier can be taken from it.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // Builds the extension from its configuration text; nullptr when the value cannot be parsed.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // The certificate keeps its own copy of the extension, so this one is freed either way.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `subject`, signed by `issuer_key` (and named
// after `issuer`, or itself when issuer is null).
Cert MakeCertificate(EVP_PKEY* key, const std::vector<std::pair<int, std::string>>& subject,
                     X509* issuer, EVP_PKEY* issuer_key, bool ca,
                     const CertificateOptions& options) {
  Cert cert(X509_new());
  // Version field 2 is X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  unsigned char serial_bytes[16];
  RAND_bytes(serial_bytes, sizeof(serial_bytes));
  // Clearing the top bit keeps the random 128-bit serial positive when read as a DER integer.
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [nid, value] : subject) {
    X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
  // With no issuer the certificate names itself as its issuer, which makes it self-signed.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  // Days are turned into seconds from now; for example, -2 puts the start two days in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()),
                  static_cast<long>(options.not_before_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                  static_cast<long>(options.not_after_days) * 86400);
  X509_set_pubkey(cert.get(), key);

  // The subject key identifier is added before the authority key identifier, so a self-signed
  // certificate, its own signer, already carries the key id that keyid:always copies.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  bool ok = AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
            AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  ca = ca || options.certificate_authority;
  // An explicit key usage wins; otherwise a CA gets keyCertSign,cRLSign and a leaf gets
  // digitalSignature.
  const std::string key_usage = !options.key_usage.empty() ? options.key_usage
                                : ca                       ? "keyCertSign,cRLSign"
                                                           : "digitalSignature";
  // Basic constraints and key usage are always marked critical; the extended key usage is left out
  // when empty.
  ok = ok &&
       AddExtension(cert.get(), signer, NID_basic_constraints,
                    ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
       AddExtension(cert.get(), signer, NID_key_usage, "critical," + key_usage) &&
       (options.extended_key_usage.empty() ||
        AddExtension(cert.get(), signer, NID_ext_key_usage, options.extended_key_usage));
  // Signed with SHA-256 by issuer_key; any failure reports the OpenSSL error and gives a null
  // Cert.
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
    ADD_FAILURE() << "certificate: " << OpenSslError();
    return Cert();
  }
  return cert;
}

// The key, when given, comes first, then the certificates in order; writing stops adding after the
// first failure.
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

Key ReadKey(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "r");
  // The key is read without a passphrase callback, so a null Key results when there is no readable
  // key.
  Key key(in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(in);
  return key;
}

std::vector<Cert> ReadCertificates(const std::string& path) {
  std::vector<Cert> certs;
  BIO* in = BIO_new_file(path.c_str(), "r");
  // Reads certificates one after another until no more can be read, keeping their file order.
  while (in != nullptr) {
    Cert cert(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
    if (!cert) break;
    certs.push_back(std::move(cert));
  }
  BIO_free(in);
  ERR_clear_error();  // the end of the PEM text reads as an error
  return certs;
}

}  // namespace

// Owns the two CA key pairs; the leaves issued later are written to files and not kept here.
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
  // The root and intermediate both use the default P-256 key.
  impl_->root_key = NewKey();
  CertificateOptions validity;
  // Root and intermediate carry no extended key usage and are valid from two days ago for 3650
  // days.
  validity.extended_key_usage.clear();
  validity.not_before_days = -2;
  validity.not_after_days = 3650;
  // The root is self-signed and a CA.
  impl_->root = MakeCertificate(
      impl_->root_key.get(), {{NID_organizationName, "Quoventa Test"}, {NID_commonName, root_name}},
      nullptr, impl_->root_key.get(), true, validity);
  impl_->intermediate_key = NewKey();
  // The intermediate is a CA signed by the root key and named after the root.
  impl_->intermediate = MakeCertificate(
      impl_->intermediate_key.get(),
      {{NID_organizationName, "Quoventa Test"}, {NID_commonName, root_name + " Intermediate"}},
      impl_->root.get(), impl_->root_key.get(), true, validity);
  root_pem_path_ = folder + "/root.pem";
  // Only the root's certificate is written, and only when it was made.
  if (impl_->root) WritePem(root_pem_path_, nullptr, {impl_->root.get()});
}

TestPki::~TestPki() = default;

TestSigner TestPki::Issue(const std::string& name, const CertificateOptions& options,
                          const TestSigner* issuer_signer) {
  Key key = NewKey(options.key);
  std::vector<std::pair<int, std::string>> subject = {{NID_organizationName, "Quoventa Test"}};
  // Up to two organizational units, in this order, each added only when not empty.
  for (const std::string* unit :
       {&options.organizational_unit, &options.second_organizational_unit}) {
    if (!unit->empty()) subject.emplace_back(NID_organizationalUnitName, *unit);
  }
  subject.emplace_back(NID_commonName, options.common_name);
  X509* issuer = options.through_intermediate ? impl_->intermediate.get() : impl_->root.get();
  EVP_PKEY* issuer_key =
      options.through_intermediate ? impl_->intermediate_key.get() : impl_->root_key.get();
  std::vector<Cert> issuer_chain;  // an issued signer's, leaf first
  Key signer_key;
  // An issued signer takes the place of the PKI's CA: its leaf names the issuer and its key signs,
  // and its whole chain follows the new leaf.
  if (issuer_signer != nullptr) {
    issuer_chain = ReadCertificates(issuer_signer->chain_path);
    signer_key = ReadKey(issuer_signer->key_path);
    if (issuer_chain.empty() || !signer_key) ADD_FAILURE() << "cannot read the issuer of " << name;
    issuer = issuer_chain.empty() ? nullptr : issuer_chain.front().get();
    issuer_key = signer_key.get();
  }
  // Without an issuer key no certificate is made, and the returned paths name files that are not
  // written.
  Cert leaf = issuer_key != nullptr
                  ? MakeCertificate(key.get(), subject, issuer, issuer_key, false, options)
                  : Cert();

  // Example: name "team" gives folder/team.key and folder/team.chain.pem.
  TestSigner signer{impl_->folder + "/" + name + ".key", impl_->folder + "/" + name + ".chain.pem"};
  if (!leaf) return signer;
  WritePem(signer.key_path, key.get(), {});
  // The chain file holds the leaf, then the issuing signer's chain, or the intermediate when one
  // issued it; the root never appears.
  std::vector<X509*> chain = {leaf.get()};
  for (const Cert& cert : issuer_chain) chain.push_back(cert.get());
  if (options.through_intermediate && issuer_signer == nullptr) {
    chain.push_back(impl_->intermediate.get());
  }
  WritePem(signer.chain_path, nullptr, chain);
  return signer;
}

// Each argument ends with a NUL; text after the last NUL is dropped, so "a\0b\0" gives {"a", "b"}.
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
  // 500 checks 10 ms apart give about five seconds.
  for (int i = 0; i < 500; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool SignWithTool(const std::string& qv_sign, const TestSigner& signer, const std::string& path) {
  // An empty path to the signing tool fails the test at once instead of running nothing.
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
  // The copy gets `mode` explicitly, whatever mode WriteFile created it with.
  if (chmod(to.c_str(), mode) != 0) ADD_FAILURE() << "cannot chmod " << to;
}

// A negative offset counts from the end: -1 is the last byte; flipping the lowest bit changes
// exactly one byte.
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
  // The mode is read before rewriting and set again after, so the file keeps its permission bits.
  stat(path.c_str(), &st);
  WriteFile(path, *bytes);
  chmod(path.c_str(), st.st_mode & 07777);
}

namespace {

// Scripts carry the signature as a last comment line starting with the mark; other files end with
// the magic as a trailer.
constexpr char kScriptMark[] = "# QVCMSSIG ";
constexpr char kTrailerMagic[] = "QVCMSSIG";

// A file starting with "#!" is handled as a script.
bool IsScript(const std::string& bytes) { return bytes.compare(0, 2, "#!") == 0; }

std::string Base64(const std::string& bytes) {
  // Four characters for each three bytes, rounded up, plus one for the NUL EVP_EncodeBlock writes;
  // 5 bytes take 8 + 1.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // The returned count excludes the NUL, so the string is cut to the encoded text.
  text.resize(static_cast<size_t>(n));
  return text;
}

std::optional<std::string> FromBase64(const std::string& text) {
  // Only text made of whole four-character groups is decoded.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as output bytes, so each trailing '=' removes one: "YQ=="
  // decodes to 3 bytes and is cut to 1.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  bytes.resize(size);
  return bytes;
}

// A DER element taken apart, as far as the edits below need.
struct Der {
  // The raw identifier octet, class and constructed bit included.
  unsigned char tag = 0;
  std::string body;  // primitive elements
  // Filled only for constructed elements, whose body then stays empty.
  std::vector<Der> children;
};

bool ParseDer(const std::string& bytes, size_t* at, Der* out) {
  // At least a tag and a length octet must remain.
  if (*at + 2 > bytes.size()) return false;
  out->tag = static_cast<unsigned char>(bytes[(*at)++]);
  size_t size = static_cast<unsigned char>(bytes[(*at)++]);
  // In long form the low seven bits count the length octets, at most 4 here, and 0 (indefinite
  // length) is refused; 0x82 0x01 0x00 gives 256.
  if (size & 0x80) {
    const size_t octets = size & 0x7f;
    if (octets == 0 || octets > 4 || *at + octets > bytes.size()) return false;
    size = 0;
    for (size_t i = 0; i < octets; ++i)
      size = (size << 8) | static_cast<unsigned char>(bytes[(*at)++]);
  }
  if (*at + size > bytes.size()) return false;
  const size_t end = *at + size;
  // Bit 0x20 marks a constructed element: its content is parsed into children until it ends
  // exactly at the stated length.
  if (out->tag & 0x20) {
    while (*at < end) {
      out->children.emplace_back();
      if (!ParseDer(bytes, at, &out->children.back())) return false;
    }
    return *at == end;
  }
  out->body = bytes.substr(*at, size);
  *at = end;
  return true;
}

std::string DerLength(size_t size) {
  // Short form below 0x80; otherwise 0x80 plus the octet count, then the length big-endian, so 300
  // gives 0x82 0x01 0x2C.
  if (size < 0x80) return std::string(1, static_cast<char>(size));
  std::string octets;
  for (; size > 0; size >>= 8) octets.insert(octets.begin(), static_cast<char>(size & 0xff));
  return std::string(1, static_cast<char>(0x80 | octets.size())) + octets;
}

// Rebuilds with the shortest lengths, so a parse and encode gives the same bytes only when the
// input used shortest lengths.
std::string EncodeDer(const Der& der) {
  std::string body = der.body;
  for (const Der& child : der.children) body += EncodeDer(child);
  return std::string(1, static_cast<char>(der.tag)) + DerLength(body.size()) + body;
}

// The signature `der` changed by `change` on its parsed CMS structure.
std::string EditCms(const std::string& der,
                    const std::function<bool(CMS_ContentInfo*, CMS_SignerInfo*)>& change) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  std::string edited;
  // `change` edits the first signer info; when it returns false, nothing is encoded and the test
  // fails.
  if (cms != nullptr && change(cms, sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0))) {
    unsigned char* out = nullptr;
    // The whole ContentInfo is encoded again, so the edit is carried into the signature's bytes.
    const int size = i2d_CMS_ContentInfo(cms, &out);
    if (size > 0) edited.assign(reinterpret_cast<char*>(out), static_cast<size_t>(size));
    OPENSSL_free(out);
  }
  CMS_ContentInfo_free(cms);
  if (edited.empty()) ADD_FAILURE() << "cannot edit the signature: " << OpenSslError();
  return edited;
}

void WriteKeepingMode(const std::string& path, const std::string& bytes) {
  struct stat st {};
  // The mode is restored only when the file existed before writing.
  const bool known = stat(path.c_str(), &st) == 0;
  WriteFile(path, bytes);
  if (known) chmod(path.c_str(), st.st_mode & 07777);
}

}  // namespace

std::optional<SignedParts> SplitSigned(const std::string& bytes) {
  if (IsScript(bytes)) {
    if (bytes.empty() || bytes.back() != '\n') return std::nullopt;
    // start points just past the newline before the last line; with no earlier newline the rfind
    // gives npos and start wraps to 0, which is refused.
    const size_t start = bytes.rfind('\n', bytes.size() - 2) + 1;
    const std::string line = bytes.substr(start, bytes.size() - 1 - start);
    if (start == 0 || line.compare(0, sizeof(kScriptMark) - 1, kScriptMark) != 0) {
      return std::nullopt;
    }
    std::optional<std::string> der = FromBase64(line.substr(sizeof(kScriptMark) - 1));
    if (!der) return std::nullopt;
    // The content keeps everything up to and including the newline before the mark line.
    return SignedParts{bytes.substr(0, start), *der};
  }
  // Other files end with the DER, an 8-byte length and the 8-byte magic, so fewer than 16 bytes
  // cannot hold a signature.
  if (bytes.size() < 16 || bytes.compare(bytes.size() - 8, 8, kTrailerMagic) != 0) {
    return std::nullopt;
  }
  uint64_t size = 0;
  // The length is little-endian: the byte right after the DER is the lowest, so 0x10 followed by
  // seven zeros gives 16.
  for (int i = 7; i >= 0; --i)
    size = (size << 8) | static_cast<unsigned char>(bytes[bytes.size() - 16 + i]);
  // A length longer than what precedes the trailer is refused.
  if (size > bytes.size() - 16) return std::nullopt;
  const size_t content = bytes.size() - 16 - size;
  return SignedParts{bytes.substr(0, content), bytes.substr(content, size)};
}

std::string WithSignature(std::string content, const std::string& der) {
  if (IsScript(content)) {
    // A missing final newline is added so the mark starts its own line, as SplitSigned expects.
    if (content.back() != '\n') content += '\n';
    return content + kScriptMark + Base64(der) + "\n";
  }
  uint64_t size = der.size();
  std::string length;
  // Eight bytes, lowest first, the layout SplitSigned reads back.
  for (int i = 0; i < 8; ++i, size >>= 8) length += static_cast<char>(size & 0xff);
  return content + der + length + kTrailerMagic;
}

bool SignWithOpenSsl(const TestSigner& signer, const std::string& path,
                     const std::vector<std::string>& extra) {
  std::optional<std::string> content = ReadFile(path);
  const std::optional<std::string> chain = ReadFile(signer.chain_path);
  if (!content || !chain) {
    ADD_FAILURE() << "cannot read " << path << " or " << signer.chain_path;
    return false;
  }
  // The newline WithSignature would add is added before signing, so the signed content equals what
  // SplitSigned later gives back.
  if (IsScript(*content) && content->back() != '\n') *content += '\n';
  TempDir work;
  WriteFile(work.Join("content"), *content);
  // The leaf alone as the signer; what follows it in the chain as -certfile.
  const std::string end_mark = "-----END CERTIFICATE-----\n";
  // The leaf is the first certificate block in the chain file.
  const size_t leaf_end = chain->find(end_mark) + end_mark.size();
  WriteFile(work.Join("leaf.pem"), chain->substr(0, leaf_end));
  std::vector<std::string> argv = {OpenSslPath(), "cms",
                                   "-sign",       "-binary",
                                   "-md",         "sha256",
                                   "-outform",    "DER",
                                   "-signer",     work.Join("leaf.pem"),
                                   "-inkey",      signer.key_path,
                                   "-in",         work.Join("content"),
                                   "-out",        work.Join("signature.der")};
  // S/MIME capabilities are left out unless `extra` asks for them; "-smimecap" itself is never
  // passed on.
  if (std::find(extra.begin(), extra.end(), "-smimecap") == extra.end()) {
    argv.push_back("-nosmimecap");
  }
  // -certfile is added only when another certificate follows the leaf.
  if (chain->find("-----BEGIN", leaf_end) != std::string::npos) {
    WriteFile(work.Join("intermediates.pem"), chain->substr(leaf_end));
    argv.insert(argv.end(), {"-certfile", work.Join("intermediates.pem")});
  }
  for (const std::string& option : extra) {
    if (option != "-smimecap") argv.push_back(option);
  }
  const Quoventa::Platform::ExitReport report = Quoventa::Platform::Run(argv, {});
  const std::optional<std::string> der = ReadFile(work.Join("signature.der"));
  // Both a failed run and a missing output file fail the test.
  if (!report.Succeeded() || !der) {
    ADD_FAILURE() << "openssl cms -sign failed on " << path << " (code " << report.code << ")";
    return false;
  }
  // Writes the content with its signature over the file, keeping its mode.
  WriteKeepingMode(path, WithSignature(*content, *der));
  return true;
}

void EditSignature(const std::string& path, SignatureEdit edit, const TestSigner& other) {
  const std::optional<std::string> bytes = ReadFile(path);
  // A file that cannot be read or has no signature in either layout fails the test.
  std::optional<SignedParts> parts = bytes ? SplitSigned(*bytes) : std::nullopt;
  if (!parts) {
    ADD_FAILURE() << "no signature to edit in " << path;
    return;
  }
  std::string& der = parts->der;
  switch (edit) {
    case SignatureEdit::kUnsignedAttribute:
      // Adds an unsigned attribute to the signer info, which leaves the signed attributes and the
      // signature value as they were.
      der = EditCms(der, [](CMS_ContentInfo*, CMS_SignerInfo* si) {
        static const char kCommand[] = "\necho injected\n";
        return CMS_unsigned_add1_attr_by_txt(si, "1.3.6.1.4.1.55555.1", V_ASN1_OCTET_STRING,
                                             kCommand, sizeof(kCommand) - 1) == 1;
      });
      break;
    case SignatureEdit::kSignerDigestParameters:
      // Sets the signer's digest algorithm to SHA-256 with explicit NULL parameters.
      der = EditCms(der, [](CMS_ContentInfo*, CMS_SignerInfo* si) {
        X509_ALGOR* digest = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
        return digest != nullptr &&
               X509_ALGOR_set0(digest, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) == 1;
      });
      break;
    case SignatureEdit::kSignatureAlgorithm:
    case SignatureEdit::kRsaAlgorithm:
      // Replaces the signer's signature algorithm: ECDSA with SHA-512 without parameters, or RSA
      // encryption with NULL parameters.
      der = EditCms(der, [edit](CMS_ContentInfo*, CMS_SignerInfo* si) {
        X509_ALGOR* algorithm = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &algorithm);
        return algorithm != nullptr &&
               (edit == SignatureEdit::kSignatureAlgorithm
                    ? X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_ecdsa_with_SHA512), V_ASN1_UNDEF,
                                      nullptr)
                    : X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL,
                                      nullptr)) == 1;
      });
      break;
    case SignatureEdit::kExtraCertificate:
      // Adds the first certificate of `other`'s chain file, its leaf, to the certificates carried
      // in the signature.
      der = EditCms(der, [&other](CMS_ContentInfo* cms, CMS_SignerInfo*) {
        BIO* in = BIO_new_file(other.chain_path.c_str(), "r");
        X509* cert = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(in);
        const bool ok = cert != nullptr && CMS_add1_cert(cms, cert) == 1;
        X509_free(cert);
        return ok;
      });
      break;
    case SignatureEdit::kIssuerLetterCase:
    case SignatureEdit::kIssuerPrintableString:
    case SignatureEdit::kIssuerT61String:
    case SignatureEdit::kIssuerSetTag:
    case SignatureEdit::kDigestParameters:
    case SignatureEdit::kVersion:
    case SignatureEdit::kLongFormLength: {
      Der tree;
      size_t at = 0;
      // A ContentInfo has two children: the content type and the [0] that wraps the SignedData.
      if (!ParseDer(der, &at, &tree) || tree.children.size() != 2) {
        ADD_FAILURE() << "cannot parse the signature of " << path;
        return;
      }
      // ContentInfo → [0] → SignedData { version, digestAlgorithms, encapContentInfo,
      // certificates, signerInfos { SignerInfo { version, sid, digestAlgorithm, ... } } }
      Der& signed_data = tree.children[1].children[0];
      // sid = issuerAndSerialNumber { issuer Name { SET { { type, value } }... }, serial }
      Der& issuer = signed_data.children.back().children[0].children[1].children[0];
      Der* common_name = nullptr;
      for (Der& relative_name : issuer.children) {
        // Keeps the value of the last relative name whose attribute type has the compared bytes.
        if (relative_name.children.at(0).children.at(0).body == "\x55\x04\x03") {
          common_name = &relative_name.children[0].children.at(1);
        }
      }
      if (common_name == nullptr) {
        ADD_FAILURE() << "no issuer common name in the signature of " << path;
        return;
      }
      const size_t test_root = common_name->body.find("Test Root");
      if (edit == SignatureEdit::kIssuerLetterCase && test_root != std::string::npos) {
        // "TeSt Root" has the same nine characters, so only the letter case changes and the
        // lengths stay the same.
        common_name->body.replace(test_root, 9, "TeSt Root");
        der = EncodeDer(tree);
      } else if (edit == SignatureEdit::kIssuerLetterCase) {
        ADD_FAILURE() << "the issuer is not named \"... Test Root ...\" in " << path;
        return;
      } else if (edit == SignatureEdit::kIssuerPrintableString ||
                 edit == SignatureEdit::kIssuerT61String) {
        // Changes only the string type of the issuer's common name, to PrintableString (0x13) or
        // T61String (0x14), keeping its bytes.
        common_name->tag = edit == SignatureEdit::kIssuerPrintableString ? 0x13 : 0x14;
        der = EncodeDer(tree);
      } else if (edit == SignatureEdit::kIssuerSetTag) {
        // 0x11 clears the constructed bit of the first relative name's tag while its children are
        // still encoded under it.
        issuer.children.at(0).tag = 0x11;
        der = EncodeDer(tree);
      } else if (edit == SignatureEdit::kDigestParameters) {
        Der null_parameters;
        null_parameters.tag = 0x05;
        // Adds explicit NULL parameters to the first entry of digestAlgorithms and to the signer
        // info's own digest algorithm.
        signed_data.children[1].children[0].children.push_back(null_parameters);
        signed_data.children.back().children[0].children[2].children.push_back(null_parameters);
        der = EncodeDer(tree);
      } else if (edit == SignatureEdit::kVersion) {
        // The SignedData version integer is set to 3.
        signed_data.children[0].body = "\x03";
        der = EncodeDer(tree);
      } else {
        // The outer length uses 0x84 and four octets even when fewer would do, a longer form than
        // DER allows.
        std::string body;
        for (const Der& child : tree.children) body += EncodeDer(child);
        std::string length = "\x84";
        for (int shift = 24; shift >= 0; shift -= 8) {
          length += static_cast<char>((body.size() >> shift) & 0xff);
        }
        der = std::string(1, static_cast<char>(tree.tag)) + length + body;
      }
      break;
    }
  }
  // The edited signature replaces the old one after the unchanged content.
  WriteKeepingMode(path, WithSignature(parts->content, der));
}

void AddCertificate(const std::string& path, const std::string& pem, size_t index) {
  const std::optional<std::string> bytes = ReadFile(path);
  std::optional<SignedParts> parts = bytes ? SplitSigned(*bytes) : std::nullopt;
  const std::vector<Cert> certs = ReadCertificates(pem);
  // A missing signature or an index beyond the certificates in `pem` fails the test.
  if (!parts || index >= certs.size()) {
    ADD_FAILURE() << "no signature in " << path << " or no certificate " << index << " in " << pem;
    return;
  }
  unsigned char* encoded = nullptr;
  const int size = i2d_X509(certs[index].get(), &encoded);
  // A failed encoding gives an empty string, which ParseDer below then refuses.
  const std::string cert_der(reinterpret_cast<char*>(encoded), size > 0 ? size : 0);
  OPENSSL_free(encoded);
  Der tree, cert;
  size_t at = 0, cert_at = 0;
  // ContentInfo → [0] → SignedData { version, digestAlgorithms, encapContentInfo,
  // certificates [0] { Certificate... }, signerInfos }
  if (!ParseDer(parts->der, &at, &tree) || tree.children.size() != 2 ||
      tree.children[1].children.size() != 1 || tree.children[1].children[0].children.size() < 4 ||
      tree.children[1].children[0].children[3].tag != 0xa0 ||
      !ParseDer(cert_der, &cert_at, &cert)) {
    ADD_FAILURE() << "cannot parse the signature of " << path;
    return;
  }
  // DER orders a SET OF by the encodings of its elements.
  std::vector<Der>& carried = tree.children[1].children[0].children[3].children;
  // The certificate is added even when the same one is already carried.
  carried.push_back(cert);
  // Sorted by encoded bytes to keep the SET OF order; an element's encoding is made again for each
  // comparison.
  std::sort(carried.begin(), carried.end(),
            [](const Der& a, const Der& b) { return EncodeDer(a) < EncodeDer(b); });
  WriteKeepingMode(path, WithSignature(parts->content, EncodeDer(tree)));
}

// Each member pairs a name with a value: the PKI's root PEM path, the team and the installer
// identity.
ScopedSigningTrust::ScopedSigningTrust(const TestPki& pki, const std::string& team,
                                       const std::string& installer)
    : anchor_("QV_SIGNING_ANCHOR", pki.root_pem_path()),
      team_("QV_TEAM_IDENTIFIER", team),
      installer_("QV_INSTALLER_IDENTITY", installer) {}

// Two PKIs in separate folders, so the look-alike root is a different key from the root whose path
// is handed to the trust.
TrustedSigners::TrustedSigners()
    : pki_(dir_.path()), lookalike_(lookalike_dir_.path()), trust_(pki_, kTeam, kInstaller) {}

// A name already issued is returned as stored; otherwise it is issued below and stored under the
// name.
const TestSigner& TrustedSigners::at(const std::string& name) const {
  const auto found = signers_.find(name);
  if (found != signers_.end()) return found->second;
  static const std::map<std::string, std::string> kIntermediateUsages = {
      {"under serverAuth intermediate", "serverAuth"},
      {"under codeSigning intermediate", "codeSigning"},
      {"under anyExtendedKeyUsage intermediate", "anyExtendedKeyUsage"},
  };
  CertificateOptions options;
  options.organizational_unit = kTeam;
  // Every signer comes from the main PKI except the look-alike one.
  TestPki* pki = &pki_;
  const TestSigner* issuer = nullptr;
  if (name == "team via intermediate") {
    options.through_intermediate = true;
  } else if (name == "other team") {
    options.organizational_unit = "OTHERTEAM1";
  } else if (name == "installer" || name == "other installer") {
    options.organizational_unit.clear();
    options.common_name =
        name == "installer" ? kInstaller : "Developer ID Installer: Someone Else (SOMEONE123)";
  } else if (name == "expired") {
    options.not_before_days = -30;
    options.not_after_days = -1;
  } else if (name == "not yet valid") {
    options.not_before_days = 10;
  } else if (name == "not for code") {
    options.extended_key_usage = "emailProtection";
  } else if (name == "no extended usage") {
    options.extended_key_usage.clear();
  } else if (name == "two units") {
    options.second_organizational_unit = "OTHERTEAM1";
  } else if (name == "RSA-2048" || name == "RSA-1024" || name == "P-224" || name == "P-384") {
    options.key = name;
  } else if (name == "look-alike root") {
    pki = &lookalike_;
  } else if (name == "authority leaf") {
    options.certificate_authority = true;
    options.key_usage = "digitalSignature,keyCertSign";
  } else if (name == "CA:TRUE leaf") {
    options.certificate_authority = true;
    options.key_usage = "digitalSignature";
  } else if (name == "keyCertSign leaf") {
    options.key_usage = "digitalSignature,keyCertSign";
  } else if (name == "under authority leaf") {
    // The authority leaf is issued first when needed and then signs the new certificate.
    issuer = &at("authority leaf");
  } else if (kIntermediateUsages.count(name) != 0) {
    CertificateOptions intermediate;
    intermediate.certificate_authority = true;
    intermediate.extended_key_usage = kIntermediateUsages.at(name);
    intermediate.common_name = "Intermediate for " + intermediate.extended_key_usage;
    // The intermediate is stored under "<usage> intermediate", for example "serverAuth
    // intermediate", and written as "serverAuth-intermediate" files.
    issuer = &(signers_[intermediate.extended_key_usage + " intermediate"] =
                   pki_.Issue(intermediate.extended_key_usage + "-intermediate", intermediate));
  } else if (name != "team") {
    // An unknown name fails the test but still receives a signer with the plain team options.
    ADD_FAILURE() << "no test signer named " << name;
  }
  std::string file = name;
  // Spaces become hyphens in file names: "other team" gives other-team.key.
  std::replace(file.begin(), file.end(), ' ', '-');
  // Issued from the chosen PKI, and by `issuer` when one was set above.
  return signers_[name] = pki->Issue(file, options, issuer);
}

TrustedSigners::~TrustedSigners() = default;

}  // namespace QvTest
