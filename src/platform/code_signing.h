// Code signatures on this host: making them and checking them. The formats
// below are defined here and nowhere else (docs/ARCHITECTURE.md shows how
// `openssl cms` alone makes and checks one).
//
// A signature is a detached CMS (PKCS#7) SignedData, DER-encoded, in one strict
// form, the one the signer writes, so that of what the signature does not
// cover nothing can vary but signature values. Those can: an ECDSA value also
// verifies in its second form (s replaced by n - s), the signer's own and that
// of every certificate carried, so a signed file has several accepted byte
// forms, all of the same signed bytes with the same one set of certificates.
// The form:
//   - SignedData version 1, detached, over plain data (id-data);
//   - one digest algorithm, SHA-256, SHA-384 or SHA-512 without parameters,
//     the same in the algorithm list and at the signer;
//   - the certificates of the signer's chain below the anchor, each once, never
//     the anchor (the leaf and any intermediates, nothing else); no revocation
//     lists;
//   - one signer, version 1, named by issuer and serial number in exactly the
//     bytes of the issuer name and serial number in its own certificate, whose
//     signed attributes are exactly contentType (id-data), signingTime and
//     messageDigest, and who has no unsigned attribute;
//   - signature algorithm ECDSA with that digest, or rsaEncryption (PKCS #1
//     v1.5); the key RSA of 2048 bits or more, or EC on P-256, P-384, P-521;
//   - canonical DER: encoding the parsed structure again gives the same bytes.
// `openssl cms -sign -binary -nosmimecap -md sha256 -outform DER` with one
// signer writes that form too.
//
// A file carries its signature after its bytes. A script (a file that starts
// with "#!") ends with one line that its interpreter takes for a comment:
//
//     [content, ending with a line feed]# QVCMSSIG <base64 of the DER>\n
//
// The base64 is the standard alphabet with padding, on one line; the signer
// adds the line feed that ends the content when the script lacks it, and signs
// it. (The line is a comment to any interpreter whose comments start with "#",
// as long as the script leaves no quote, here-document or continued line open
// at its end; a script whose last line ends in a backslash is neither signed
// nor accepted.) Anything else (executable, shared library, package) gets a
// trailer:
//
//     [content][DER signature][length of the DER, 8 bytes little-endian]["QVCMSSIG"]
//
// The signature covers every byte of the content. ELF loaders ignore bytes past
// what the headers name, so a signed executable or library still runs and
// loads. No other tail is accepted: a script with a trailer, a line that is not
// exactly the signature line, or anything after it is refused.
//
// An application bundle ("X.app") is sealed by the file
// "X.app/Contents/_CodeSignature/CodeSeal": a manifest of every entry under
// "Contents", itself signed with a trailer as above. The manifest has one line
// per entry, sorted by relative path (byte order), outside "_CodeSignature":
//
//     F <sha256 of the file, hex> <path relative to Contents>\n
//     L <link target, hex of its bytes> <path relative to Contents>\n
//
// A file changed, added or removed, a link retargeted, a link that does not
// resolve inside "Contents" (absolute, or climbing above it at any step, the
// links met on the way followed), any other kind of entry (fifo, socket,
// device), a name holding a line feed, anything beside "Contents" at the top
// of the bundle, or anything beside "CodeSeal" inside "_CodeSignature" breaks
// the seal; the sealer refuses the same.
//
// A signature is accepted only when the chain of its one signer verifies to
// the anchor of the build (BuildSettings::SigningAnchorPem(): never the
// system's CA store), at the current time, and the signer's certificate
// allows code signing (extended key usage codeSigning, and digitalSignature
// when it limits its key usage) and issues none (neither CA:TRUE nor
// keyCertSign). Every certificate authority of the chain has no extended key
// usage or one with codeSigning or anyExtendedKeyUsage, and is not itself
// a certificate that could sign code (codeSigning with digitalSignature or no
// key usage). The Signer requirement adds the maker's identity on top.
#pragma once

#include <string>

namespace Quoventa::Platform::CodeSigning {

// Whose signature is accepted, beyond a valid chain to the anchor.
enum class Signer {
  kAnyAnchored,  // any certificate issued under the anchor
  kTeam,         // the leaf's subject organizationalUnitName equals BuildSettings::TeamIdentifier()
  kInstaller,    // the leaf's subject commonName equals BuildSettings::InstallerIdentity()
};

enum class Outcome {
  kValid,        // signed, intact, chained to the anchor, by the required signer
  kUnsigned,     // no signature at all (no trailer; a bundle without a seal)
  kBroken,       // a signature whose form is wrong or whose bytes no longer match
  kUntrusted,    // intact, but the chain does not reach the anchor, has expired,
                 // or the certificate is not for code signing, or its key is weak
  kWrongSigner,  // valid and trusted, but not by the required signer
  kUnreadable,   // the file or bundle could not be opened or read
};

struct Verdict {
  Outcome outcome = Outcome::kUnreadable;
  // Why it was not accepted, for the log; empty for kValid.
  std::string reason;

  bool valid() const { return outcome == Outcome::kValid; }
};

// Checks the signature trailer of the regular file open at `fd`, reading it
// with pread only (the file offset is not used or moved). Use this on the
// descriptor that is then executed or loaded, so the bytes checked are the
// bytes used.
Verdict VerifyDescriptor(int fd, Signer signer);

// Checks `path`: a folder as a bundle seal, anything else opened (links
// followed, never blocking on a fifo) and checked as a file. A path that does
// not exist is kUnreadable.
Verdict VerifyPath(const std::string& path, Signer signer);

// Checks the seal of the bundle folder `bundle_path`.
Verdict VerifyBundle(const std::string& bundle_path, Signer signer);

// Checks the seal of the bundle folder open at `bundle`: the folder the
// caller holds, whatever its path leads to meanwhile.
Verdict VerifyOpenBundle(int bundle, Signer signer);

// A private key and its certificate chain, both PEM files. The chain file
// holds the signer's certificate first, then any intermediates, each once, and
// never the anchor: they are what the signature carries, and a file holding a
// certificate twice or a self-signed one is refused.
struct SigningIdentity {
  std::string key_path;
  std::string certificate_chain_path;
};

// Signs the file `input` and writes the signed file to `output` (which may be
// `input` itself; it is replaced atomically, keeping the input's mode), in the
// form its kind takes (a script line or a trailer). A signature already present
// on the input, in either form, is replaced, not signed over. A key the
// verifier would refuse is refused, and so is a script whose last line ends in
// a backslash (it would continue into the signature line).
// Returns false with *error when anything fails; `output` is then unchanged.
[[nodiscard]] bool SignFile(const std::string& input, const std::string& output,
                            const SigningIdentity& identity, std::string* error);

// Writes the seal "Contents/_CodeSignature/CodeSeal" of the bundle folder
// `bundle_path` over what "Contents" now holds. Returns false with *error when
// the bundle cannot be sealed (no "Contents", an entry of another kind, a
// name holding a line feed, a link leading out of "Contents", a key or chain
// that cannot be used).
[[nodiscard]] bool SealBundle(const std::string& bundle_path, const SigningIdentity& identity,
                              std::string* error);

}  // namespace Quoventa::Platform::CodeSigning
