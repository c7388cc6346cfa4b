// Code signatures on this host: making them and checking them. The formats
// below are defined here and nowhere else.
//
// A signature is a detached CMS (PKCS#7) SignedData made with SHA-256 in
// binary mode, DER-encoded, with the signer's certificate chain embedded.
//
// A file (executable, shared library, script, package) carries its signature
// in a trailer appended to its bytes:
//
//     [content][DER signature][length of the DER, 8 bytes little-endian]["QVCMSSIG"]
//
// The signature covers every byte of the content, that is every byte of the
// file before the trailer. ELF loaders ignore bytes past what the headers
// name, so a signed executable or library still runs and loads.
//
// An application bundle ("X.app") is sealed by the file
// "X.app/Contents/_CodeSignature/CodeSeal": a manifest of every entry under
// "Contents", itself signed with a trailer as above. The manifest has one line
// per entry, sorted by relative path (byte order), outside "_CodeSignature":
//
//     F <sha256 of the file, hex> <path relative to Contents>\n
//     L <link target, hex of its bytes> <path relative to Contents>\n
//
// A file changed, added or removed, a link retargeted, any other kind of entry
// (fifo, socket, device), a name holding a line feed, anything beside
// "Contents" at the top of the bundle, or anything beside "CodeSeal" inside
// "_CodeSignature" breaks the seal.
//
// A signature is accepted only when the chain of its one signer verifies to
// the anchor of the build (BuildSettings::SigningAnchorPem(): never the
// system's CA store), at the current time, and the signer's certificate
// allows code signing (extended key usage codeSigning, and digitalSignature
// when it limits its key usage). The Signer requirement adds the maker's
// identity on top.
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
                 // or the certificate is not for code signing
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

// A private key and its certificate chain, both PEM files. The chain file
// holds the signer's certificate first, then any intermediates; the anchor
// itself need not be included.
struct SigningIdentity {
  std::string key_path;
  std::string certificate_chain_path;
};

// Signs the file `input` and writes the signed file to `output` (which may be
// `input` itself; it is replaced atomically, keeping the input's mode). A
// signature already present on the input is replaced, not signed over.
// Returns false with *error when anything fails; `output` is then unchanged.
[[nodiscard]] bool SignFile(const std::string& input, const std::string& output,
                            const SigningIdentity& identity, std::string* error);

// Writes the seal "Contents/_CodeSignature/CodeSeal" of the bundle folder
// `bundle_path` over what "Contents" now holds. Returns false with *error when
// the bundle cannot be sealed (no "Contents", an entry of another kind, a
// name holding a line feed, a key or chain that cannot be used).
[[nodiscard]] bool SealBundle(const std::string& bundle_path, const SigningIdentity& identity,
                              std::string* error);

}  // namespace Quoventa::Platform::CodeSigning
