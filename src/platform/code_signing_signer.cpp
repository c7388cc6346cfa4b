// The signer: signatures made with a key and its chain, written into a file
// in the form its kind takes, and files replaced atomically.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/code_signing_internal.h"
#include "platform/held_folder.h"
#include "platform/regular_files.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform::CodeSigning {
namespace detail {
namespace {

struct LoadedIdentity {
  KeyPtr key;
  X509Ptr leaf;
  CertStackPtr chain{sk_X509_new_null()};
};

// A signature carries the signer's chain below its anchor, each certificate
// once, and never the anchor: a chain file that holds a certificate twice, or
// a self-signed one (an anchor, which no verified chain holds below its top),
// would make a signature the verifier refuses.
bool ChainHasNoAnchorOrRepeat(const LoadedIdentity& loaded, const std::string& path,
                              std::string* error) {
  std::vector<X509*> certs = {loaded.leaf.get()};
  for (int i = 0; i < sk_X509_num(loaded.chain.get()); ++i) {
    certs.push_back(sk_X509_value(loaded.chain.get(), i));
  }
  for (size_t i = 0; i < certs.size(); ++i) {
    const std::string name = SubjectOf(certs[i]);
    if (X509_self_signed(certs[i], 0) == 1) {
      *error = path + " holds the self-signed certificate " + name +
               ": an anchor is never carried in a signature";
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (X509_cmp(certs[i], certs[j]) == 0) {
        *error = path + " holds the certificate " + name + " more than once";
        return false;
      }
    }
  }
  ERR_clear_error();
  return true;
}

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
  if (!ChainHasNoAnchorOrRepeat(*loaded, identity.certificate_chain_path, error)) return false;
  // Signatures that the verifier would refuse are not made.
  std::string why;
  if (!KeyStrongEnough(loaded->key.get(), &why)) {
    *error = "the signing key is too weak: " + why;
    return false;
  }
  return true;
}

// `bytes` without a signature that a signer put there before, in either
// form, so that a file signed again is signed over its original bytes (a
// script's line is taken off even after a line that would continue into it,
// so that the signer sees that line and refuses it).
std::string WithoutSignature(const std::string& bytes) {
  const ReadAt read_at = MemoryReader(bytes);
  Located located;
  const bool script_line =
      IsScript(bytes) && LocateScriptLine(read_at, bytes.size(), &located).valid();
  if (!script_line && !LocateTrailer(read_at, bytes.size(), &located).valid()) {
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

}  // namespace

bool SignBytes(const SigningIdentity& identity, const std::string& content, std::string* der,
               std::string* error) {
  LoadedIdentity loaded;
  return LoadIdentity(identity, &loaded, error) && SignContent(loaded, content, der, error);
}

bool ReplaceFile(const HeldFolder& folder, const std::string& name, const std::string& bytes,
                 unsigned mode, std::string* error) {
  StagedEntry staged(folder, name, ".qvsign-%%%%%%%%");
  std::error_code failed;
  if (staged.Write(bytes, mode, failed) && staged.Commit(failed)) return true;
  *error = folder.PathOf(name) + ": " + failed.message();
  return false;
}

}  // namespace detail

using namespace detail;

bool SignFile(const std::string& input, const std::string& output, const SigningIdentity& identity,
              std::string* error) {
  SetUpOpenSslForSigning();
  ERR_clear_error();
  unsigned mode = 0;
  std::error_code failed;
  const ScopedFd in = OpenRegularFileForReading(input, FinalLink::kFollow, mode, failed);
  if (!in.valid()) {
    *error = failed == std::errc::invalid_argument ? input + " is not a regular file"
                                                   : input + ": " + failed.message();
    return false;
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    *error = ErrnoMessage(input, errno);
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
  if (script && ContinuesIntoScriptLine(content)) {
    *error = input + ": the script's last line ends in a backslash, which would continue it" +
             " into the signature line";
    return false;
  }

  std::string der;
  if (!SignBytes(identity, content, &der, error)) return false;
  HeldFolder folder;
  std::string name;
  if (!folder.OpenParent(output, name, failed)) {
    *error = output + ": " + failed.message();
    return false;
  }
  return ReplaceFile(folder, name, content + (script ? ScriptLine(der) : MakeTrailer(der)), mode,
                     error);
}

}  // namespace Quoventa::Platform::CodeSigning
