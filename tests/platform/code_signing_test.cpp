/*
 * Tests code signing and checking end to end on plain files, shell scripts and bundles. A fixture
 * skips release builds and gives each test a fresh temporary folder and a set of named test
 * signers. Table tests write content, sign it with qv_sign or with openssl cms and options, alter
 * bytes or edit the signature, then compare VerifyPath's outcome by name and look for part of its
 * reason. Other tests check that SignFile and SealBundle refusals leave no output, that openssl
 * cms and qv_sign accept each other's signatures, that signed scripts still run, and that
 * OPENSSL_CONF has no effect.
 */
#include "platform/code_signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/build_settings.h"
#include "platform/task.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace {

namespace CodeSigning = Quoventa::Platform::CodeSigning;
using CodeSigning::Outcome;
using CodeSigning::Signer;
using QvTest::TempDir;

// Turns outcomes into words so that failed comparisons print readably. "?" is only reached by a
// value outside the listed enumerators.
const char* Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kValid: return "valid";
    case Outcome::kUnsigned: return "unsigned";
    case Outcome::kBroken: return "broken";
    case Outcome::kUntrusted: return "untrusted";
    case Outcome::kWrongSigner: return "wrong signer";
    case Outcome::kUnreadable: return "unreadable";
  }
  return "?";
}

class SigningFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here happens before the signers are made, so release builds never build them.
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
    // Each test gets its own set of signers, looked up by the names used in the tables.
    signers_ = std::make_unique<QvTest::TrustedSigners>();
  }

  std::string Sign(const std::string& signer, const std::string& path) {
    return signers_->Sign(signer, path);
  }

  // A temporary folder per test; each table case writes its own file in it.
  TempDir dir_;
  std::unique_ptr<QvTest::TrustedSigners> signers_;
};

using SignedFiles = SigningFixture;

// Each case writes a file of 5000 'x' bytes plus "payload", or an empty file. It signs the file as
// the case says, changes bytes or edits the signature, and then checks the outcome and part of the
// reason.
TEST_F(SignedFiles, VerdictTable) {
  enum class Change {
    kNone,
    kContentByte,
    kSignatureByte,
    kLengthField,
    kTruncateToTail,
    kEmpty,
    // Signed by `openssl cms -sign` as documented, then with these options.
    kOpenSsl,
    kOpenSslSha1,
    kOpenSslSha384,
    kOpenSslSha512,
    kOpenSslMd5,
    kOpenSslCapabilities,
    kOpenSslKeyIdentifier,
    kOpenSslNoAttributes,
    kOpenSslTwoSigners,
    // Edits of a signature that leave the signed bytes alone.
    kUnsignedAttribute,
    kDigestParameters,
    kSignerDigestParameters,
    kSignatureAlgorithm,
    kRsaAlgorithm,
    kVersion,
    kLongFormLength,
    kExtraCertificate,
    kIssuerLetterCase,
    kIssuerPrintableString,
    kIssuerT61String,
    kIssuerSetTag,
  };
  // Expected part of the reason when the signer's issuer and serial are written in bytes that
  // differ from its certificate's.
  const char* kOtherBytes = "names its signer in other bytes";
  // required is the kind of signer VerifyPath must accept. kAnyAnchored accepts any signer under
  // the anchor; kTeam and kInstaller accept only their own.
  struct Case {
    const char* signer;  // "" for an unsigned file
    Change change;
    Signer required;
    Outcome expected;
    const char* reason = "";  // part of the reason
  } cases[] = {
      {"team", Change::kNone, Signer::kTeam, Outcome::kValid},
      {"team", Change::kNone, Signer::kAnyAnchored, Outcome::kValid},
      {"team via intermediate", Change::kNone, Signer::kTeam, Outcome::kValid},
      {"other team", Change::kNone, Signer::kTeam, Outcome::kWrongSigner},
      {"other team", Change::kNone, Signer::kAnyAnchored, Outcome::kValid},
      {"installer", Change::kNone, Signer::kInstaller, Outcome::kValid},
      {"other installer", Change::kNone, Signer::kInstaller, Outcome::kWrongSigner},
      {"team", Change::kNone, Signer::kInstaller, Outcome::kWrongSigner},
      {"installer", Change::kNone, Signer::kTeam, Outcome::kWrongSigner},
      // The team's unit beside another one is no proof of the team.
      {"two units", Change::kNone, Signer::kTeam, Outcome::kWrongSigner},
      {"look-alike root", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"expired", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"not yet valid", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"not for code", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"no extended usage", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      // A signer's certificate issues none; every authority above it allows code signing.
      {"authority leaf", Change::kNone, Signer::kTeam, Outcome::kUntrusted, "may issue"},
      {"CA:TRUE leaf", Change::kNone, Signer::kTeam, Outcome::kUntrusted, "may issue"},
      {"keyCertSign leaf", Change::kNone, Signer::kTeam, Outcome::kUntrusted, "may issue"},
      {"under authority leaf", Change::kNone, Signer::kTeam, Outcome::kUntrusted,
       "is a code signer's"},
      {"under serverAuth intermediate", Change::kNone, Signer::kTeam, Outcome::kUntrusted,
       "serverAuth is not for code signing"},
      {"under codeSigning intermediate", Change::kNone, Signer::kTeam, Outcome::kValid},
      {"under anyExtendedKeyUsage intermediate", Change::kNone, Signer::kTeam, Outcome::kValid},
      {"", Change::kNone, Signer::kAnyAnchored, Outcome::kUnsigned},
      {"", Change::kEmpty, Signer::kAnyAnchored, Outcome::kUnsigned},
      {"team", Change::kContentByte, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kSignatureByte, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kLengthField, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kTruncateToTail, Signer::kAnyAnchored, Outcome::kBroken},
      // Keys: RSA of 2048 bits or more, EC on P-256 or larger.
      {"RSA-2048", Change::kNone, Signer::kTeam, Outcome::kValid},
      {"P-384", Change::kNone, Signer::kTeam, Outcome::kValid},
      {"RSA-1024", Change::kOpenSsl, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"P-224", Change::kOpenSsl, Signer::kAnyAnchored, Outcome::kUntrusted},
      // The one form, as openssl cms makes it; digests SHA-256, SHA-384, SHA-512.
      {"team via intermediate", Change::kOpenSsl, Signer::kTeam, Outcome::kValid},
      {"RSA-2048", Change::kOpenSslSha384, Signer::kTeam, Outcome::kValid},
      {"team", Change::kOpenSslSha512, Signer::kTeam, Outcome::kValid},
      {"team", Change::kOpenSslSha1, Signer::kAnyAnchored, Outcome::kBroken},
      {"RSA-2048", Change::kOpenSslMd5, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kOpenSslCapabilities, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kOpenSslKeyIdentifier, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kOpenSslNoAttributes, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kOpenSslTwoSigners, Signer::kAnyAnchored, Outcome::kBroken},
      // Nothing beyond what the signature covers may vary.
      {"team", Change::kUnsignedAttribute, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kDigestParameters, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kSignerDigestParameters, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kSignatureAlgorithm, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kRsaAlgorithm, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kVersion, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kLongFormLength, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kExtraCertificate, Signer::kAnyAnchored, Outcome::kBroken},
      // The signer is named in exactly the bytes its certificate names its issuer and serial.
      {"team", Change::kIssuerLetterCase, Signer::kAnyAnchored, Outcome::kBroken, kOtherBytes},
      {"team", Change::kIssuerPrintableString, Signer::kAnyAnchored, Outcome::kBroken, kOtherBytes},
      {"team", Change::kIssuerT61String, Signer::kAnyAnchored, Outcome::kBroken, kOtherBytes},
      {"team", Change::kIssuerSetTag, Signer::kAnyAnchored, Outcome::kBroken, kOtherBytes},
      {"team via intermediate", Change::kIssuerLetterCase, Signer::kTeam, Outcome::kBroken,
       kOtherBytes},
  };
  using Edit = QvTest::SignatureEdit;
  // Changes applied by EditSignature after signing. Changes absent from this map and from
  // openssl_options are byte edits done in the switch below.
  const std::map<Change, Edit> kEdits = {
      {Change::kUnsignedAttribute, Edit::kUnsignedAttribute},
      {Change::kDigestParameters, Edit::kDigestParameters},
      {Change::kSignerDigestParameters, Edit::kSignerDigestParameters},
      {Change::kSignatureAlgorithm, Edit::kSignatureAlgorithm},
      {Change::kRsaAlgorithm, Edit::kRsaAlgorithm},
      {Change::kVersion, Edit::kVersion},
      {Change::kLongFormLength, Edit::kLongFormLength},
      {Change::kExtraCertificate, Edit::kExtraCertificate},
      {Change::kIssuerLetterCase, Edit::kIssuerLetterCase},
      {Change::kIssuerPrintableString, Edit::kIssuerPrintableString},
      {Change::kIssuerT61String, Edit::kIssuerT61String},
      {Change::kIssuerSetTag, Edit::kIssuerSetTag},
  };
  // The "other team" signer, added as a second signer for kOpenSslTwoSigners and handed to
  // EditSignature.
  const QvTest::TestSigner& other = signers_->at("other team");
  // Extra openssl cms options per change. kOpenSsl passes none and so gives the plain form, which
  // must verify.
  const std::map<Change, std::vector<std::string>> openssl_options = {
      {Change::kOpenSsl, {}},
      {Change::kOpenSslSha1, {"-md", "sha1"}},
      {Change::kOpenSslSha384, {"-md", "sha384"}},
      {Change::kOpenSslSha512, {"-md", "sha512"}},
      {Change::kOpenSslMd5, {"-md", "md5"}},
      {Change::kOpenSslCapabilities, {"-smimecap"}},  // a fourth signed attribute
      {Change::kOpenSslKeyIdentifier, {"-keyid"}},
      {Change::kOpenSslNoAttributes, {"-noattr"}},
      {Change::kOpenSslTwoSigners, {"-signer", other.chain_path, "-inkey", other.key_path}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // n gives every case its own file, so nothing from an earlier case is reused.
    const std::string path = dir_.Join("file" + std::to_string(n++));
    QvTest::WriteFile(path, c.change == Change::kEmpty ? "" : std::string(5000, 'x') + "payload");
    // An empty name means an unsigned file. Every openssl case names a signer, so *signer below is
    // never null there.
    const QvTest::TestSigner* signer = c.signer[0] != '\0' ? &signers_->at(c.signer) : nullptr;
    const auto options = openssl_options.find(c.change);
    // Files signed with openssl are not also signed by qv_sign.
    if (options != openssl_options.end()) {
      QvTest::SignWithOpenSsl(*signer, path, options->second);
    } else if (signer != nullptr) {
      Sign(c.signer, path);
    }
    switch (c.change) {
      // The binary trailer is the DER, then an 8-byte little-endian DER length, then the 8 bytes
      // QVCMSSIG, as built in AnyOtherTailIsRefused. So offset -11 lands in the length, -60 in the
      // DER, and 10 in the content.
      case Change::kContentByte: QvTest::FlipByte(path, 10); break;
      case Change::kSignatureByte: QvTest::FlipByte(path, -60); break;
      case Change::kLengthField: QvTest::FlipByte(path, -11); break;
      case Change::kTruncateToTail: {
        // Only the fixed tail remains: the length points before the file.
        const std::string bytes = *QvTest::ReadFile(path);
        // Keeping the last 16 bytes leaves only the length and the mark, so the length names more
        // DER than the file holds before them.
        QvTest::WriteFile(path, bytes.substr(bytes.size() - 16));
        break;
      }
      default: break;
    }
    const auto edit = kEdits.find(c.change);
    // Edits come after byte changes; no case combines both.
    if (edit != kEdits.end()) QvTest::EditSignature(path, edit->second, other);
    const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(path, c.required);
    // Outcomes are compared by name, so a mismatch prints words, with the verdict's reason.
    EXPECT_EQ(Name(verdict.outcome), std::string(Name(c.expected)))
        << "signer=" << c.signer << " change=" << static_cast<int>(c.change)
        << " required=" << static_cast<int>(c.required) << " reason=" << verdict.reason;
    // A verdict has a reason exactly when it is not valid.
    EXPECT_EQ(verdict.reason.empty(), verdict.valid()) << "signer=" << c.signer;
    // Cases without an expected reason pass this check for any reason, since find("") returns 0.
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos)
        << "signer=" << c.signer << " change=" << static_cast<int>(c.change)
        << " reason=" << verdict.reason;
  }
}

TEST_F(SignedFiles, AnchorThatCannotBeReadTrustsNothing) {
  const std::string path = dir_.Join("tool");
  QvTest::WriteFile(path, "x");
  Sign("team", path);
  // The anchor file named by QV_SIGNING_ANCHOR does not exist. An intact signature then counts as
  // untrusted, not unreadable.
  QvTest::ScopedEnv anchor("QV_SIGNING_ANCHOR", dir_.Join("missing.pem"));
  EXPECT_EQ(CodeSigning::VerifyPath(path, Signer::kAnyAnchored).outcome, Outcome::kUntrusted);
}

TEST_F(SignedFiles, DescriptorCheckIgnoresTheFileOffset) {
  const std::string path = dir_.Join("tool");
  // 70000 bytes, so the file is long and the offset set below lies well inside it.
  QvTest::WriteFile(path, std::string(70000, 'y'));
  Sign("team", path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 12345, SEEK_SET), 12345);
  // VerifyDescriptor must check the whole file however far the descriptor has already read.
  EXPECT_TRUE(CodeSigning::VerifyDescriptor(fd, Signer::kTeam).valid());
  // The descriptor's offset must be where the caller left it.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 12345);
  close(fd);
}

TEST_F(SignedFiles, SigningAgainReplacesTheSignature) {
  const std::string path = dir_.Join("tool");
  QvTest::WriteFile(path, "content");
  chmod(path.c_str(), 0750);
  // First signed by another signer, so the check below shows that the second signature is the one
  // that counts.
  Sign("other team", path);
  // The size with one signature. The bound below allows the second signature to differ a little in
  // length but not to add a second trailer.
  const size_t once = QvTest::ReadFile(path)->size();
  Sign("team", path);
  EXPECT_TRUE(CodeSigning::VerifyPath(path, Signer::kTeam).valid());
  // One trailer of about the same size, and the mode kept.
  EXPECT_LT(QvTest::ReadFile(path)->size(), once + 200);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared; re-signing must keep 0750.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(SignedFiles, SignedExecutableStillRuns) {
  ASSERT_FALSE(QvTest::QvRecordArgsPath().empty());
  const std::string path = dir_.Join("recorder");
  // A copy of the recorder program, so signing does not change the original.
  QvTest::CopyFile(QvTest::QvRecordArgsPath(), path);
  Sign("team", path);
  // The recorder's exit code must equal this value, which shows the signed program ran and read
  // its environment.
  QvTest::ScopedEnv code("QV_RECORD_EXIT_CODE", std::string("7"));
  const Quoventa::Platform::ExitReport report = Quoventa::Platform::Run({path}, {});
  EXPECT_EQ(report.ending, Quoventa::Platform::ExitReport::Ending::kExited) << report.error;
  EXPECT_EQ(report.code, 7);
}

// The form is plain CMS: `openssl cms` makes signatures the verifier takes and
// checks those qv_sign makes, with the commands docs/ARCHITECTURE.md gives.
TEST_F(SignedFiles, OpenSslCmsInteroperatesBothWays) {
  // One binary and one shell script, because scripts carry their signature as a line and other
  // files as a binary trailer.
  int n = 0;
  // The string is split after "\x7f" so the hex escape does not take in the "E" that follows,
  // which is a hex digit.
  for (const std::string& text : {std::string("\x7f"
                                              "ELF and then some bytes"),
                                  std::string("#!/bin/sh\necho ran\n")}) {
    const std::string theirs = dir_.Join("theirs" + std::to_string(n));
    QvTest::WriteFile(theirs, text);
    // The openssl cms signature must satisfy the verifier with the team signer required.
    QvTest::SignWithOpenSsl(signers_->at("team via intermediate"), theirs);
    const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(theirs, Signer::kTeam);
    EXPECT_TRUE(verdict.valid()) << text << " reason=" << verdict.reason;

    const std::string ours = dir_.Join("ours" + std::to_string(n++));
    QvTest::WriteFile(ours, text);
    Sign("team via intermediate", ours);
    // Splits the qv_sign file into content and DER, so openssl cms can check them as detached
    // content.
    const std::optional<QvTest::SignedParts> parts = QvTest::SplitSigned(*QvTest::ReadFile(ours));
    ASSERT_TRUE(parts.has_value()) << text;
    QvTest::WriteFile(ours + ".content", parts->content);
    QvTest::WriteFile(ours + ".der", parts->der);
    // -binary keeps the content bytes untranslated, -CAfile trusts only the test anchor, and
    // -purpose any lifts openssl's purpose check.
    const Quoventa::Platform::ExitReport report = Quoventa::Platform::Run(
        {QvTest::OpenSslPath(), "cms", "-verify", "-binary", "-inform", "DER", "-in", ours + ".der",
         "-content", ours + ".content", "-CAfile", signers_->anchor_path(), "-purpose", "any",
         "-out", "/dev/null"},
        {});
    EXPECT_TRUE(report.Succeeded()) << text << " code=" << report.code;
  }
}

// A signature carries one set of certificates: its signer's chain below the
// anchor, each once. A certificate added to it in its sorted place leaves the
// DER canonical and the signed bytes as they were, and is refused all the same.
TEST_F(SignedFiles, CarryTheirChainBelowTheAnchorEachOnce) {
  // The certificate that AddCertificate inserts. Indexes 0 and 1 pick the leaf and the
  // intermediate from the signer's chain file.
  enum class Added { kLeaf, kIntermediate, kAnchor };
  const char* kVia = "team via intermediate";
  struct Case {
    const char* name;
    const char* signer;
    const char* kind;  // "file", "script" or "bundle" (the certificates of its seal)
    std::vector<Added> added;
    const char* reason;  // part of the reason; "" for a valid signature
  } cases[] = {
      {"as signed", "team", "file", {}, ""},
      {"as signed, with an intermediate", kVia, "script", {}, ""},
      {"as sealed", "team", "bundle", {}, ""},
      {"leaf twice", "team", "file", {Added::kLeaf}, "more than once"},
      {"leaf three times", "team", "script", {Added::kLeaf, Added::kLeaf}, "more than once"},
      {"leaf twice, with an intermediate", kVia, "file", {Added::kLeaf}, "more than once"},
      {"intermediate twice", kVia, "file", {Added::kIntermediate}, "more than once"},
      {"anchor added", "team", "file", {Added::kAnchor}, "carries its anchor"},
      {"anchor added over an intermediate", kVia, "script", {Added::kAnchor}, "carries its anchor"},
      {"leaf twice in a seal", "team", "bundle", {Added::kLeaf}, "more than once"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string kind = c.kind;
    // A bundle gets the .app name and a Contents/MacOS/Tool, and its certificates are those of its
    // seal file.
    const std::string path =
        dir_.Join("signed" + std::to_string(n++) + (kind == "bundle" ? ".app" : ""));
    if (kind == "bundle") {
      QvTest::WriteFile(path + "/Contents/MacOS/Tool", "program");
    } else {
      QvTest::WriteFile(path, kind == "script" ? "#!/bin/sh\necho ran\n" : "\177ELF bytes");
    }
    Sign(c.signer, path);
    const std::string signature =
        kind == "bundle" ? path + "/Contents/_CodeSignature/CodeSeal" : path;
    const std::string chain = signers_->at(c.signer).chain_path;
    // One insertion per entry, so "leaf three times" adds the leaf twice to the one already
    // carried.
    for (const Added added : c.added) {
      if (added == Added::kAnchor) {
        QvTest::AddCertificate(signature, signers_->anchor_path(), 0);
      } else {
        QvTest::AddCertificate(signature, chain, added == Added::kLeaf ? 0 : 1);
      }
    }
    const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(path, Signer::kTeam);
    // An expected reason of "" means valid; any other expected reason means broken.
    EXPECT_EQ(Name(verdict.outcome),
              std::string(Name(c.reason[0] == '\0' ? Outcome::kValid : Outcome::kBroken)))
        << c.name << " reason=" << verdict.reason;
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos)
        << c.name << " reason=" << verdict.reason;
  }
}

// The signer makes that one set only: a chain file that would have a
// signature carry a certificate twice, or the anchor, is refused.
TEST_F(SignedFiles, SigningRefusesAChainOtherThanOneSetBelowTheAnchor) {
  const QvTest::TestSigner& signer = signers_->at("team via intermediate");
  // The chain file holds the leaf first and the intermediate after it.
  const std::string pem = *QvTest::ReadFile(signer.chain_path);
  const std::string end_mark = "-----END CERTIFICATE-----\n";
  // Index just past the first PEM block, which is the leaf.
  const size_t leaf_end = pem.find(end_mark) + end_mark.size();
  const std::map<char, std::string> certificates = {
      {'L', pem.substr(0, leaf_end)},
      {'I', pem.substr(leaf_end)},
      {'A', *QvTest::ReadFile(signers_->anchor_path())},
  };
  struct Case {
    const char* chain;  // the chain file: L leaf, I intermediate, A anchor
    const char* error;  // part of the error; "" when it signs
  } cases[] = {
      {"LI", ""},
      {"LL", "more than once"},
      {"LIL", "more than once"},
      {"LII", "more than once"},
      {"LA", "self-signed"},
      {"LIA", "self-signed"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string text;
    // Joins the PEM blocks in the order of the letters, so "LIA" gives leaf, intermediate, anchor.
    for (const char* at = c.chain; *at != '\0'; ++at) text += certificates.at(*at);
    QvTest::WriteFile(dir.Join("chain.pem"), text);
    QvTest::WriteFile(dir.Join("tool"), "content");
    std::string error;
    // Signs into a separate output file, which must exist only when signing succeeds.
    const bool signs = CodeSigning::SignFile(dir.Join("tool"), dir.Join("out"),
                                             {signer.key_path, dir.Join("chain.pem")}, &error);
    EXPECT_EQ(signs, c.error[0] == '\0') << c.chain << " error=" << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.chain << " error=" << error;
    if (signs) {
      const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(dir.Join("out"), Signer::kTeam);
      EXPECT_TRUE(verdict.valid()) << c.chain << " reason=" << verdict.reason;
    } else {
      // A refused chain must leave no output file at all.
      EXPECT_FALSE(QvTest::ReadFile(dir.Join("out")).has_value()) << c.chain;
    }
  }
}

using SignedScripts = SigningFixture;

// A script signed on its own runs as written: no interpreter meets signature
// bytes, whatever the script's end looks like.
TEST_F(SignedScripts, RunCleanly) {
  struct Case {
    const char* name;
    const char* text;
    bool openssl;  // signed with openssl cms instead of qv_sign
    // qv_sign runs this many times. All runs but the last use "other team", so the final team
    // signature must replace the earlier ones.
    int times;     // how often qv_sign signs it
  } cases[] = {
      {"final line feed", "#!/bin/sh\necho \"ran $1\"\n", false, 1},
      {"no final line feed", "#!/bin/sh\necho \"ran $1\"", false, 1},
      {"bash, ends in a comment", "#!/bin/bash\necho \"ran $1\"\n# the end\n", false, 1},
      {"signed again", "#!/bin/sh\necho \"ran $1\"", false, 2},
      {"signed with openssl cms", "#!/bin/sh\necho \"ran $1\"", true, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Join("script");
    QvTest::WriteFile(path, c.text);
    chmod(path.c_str(), 0755);
    // openssl cases have times 0, so qv_sign never touches their file.
    if (c.openssl) QvTest::SignWithOpenSsl(signers_->at("team"), path);
    for (int i = 0; i < c.times; ++i) Sign(i + 1 < c.times ? "other team" : "team", path);
    const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(path, Signer::kTeam);
    EXPECT_TRUE(verdict.valid()) << c.name << " reason=" << verdict.reason;
    const std::string bytes = *QvTest::ReadFile(path);
    // find and rfind agree only when the mark occurs at most once, so a repeated signature is
    // caught.
    EXPECT_EQ(bytes.find("QVCMSSIG"), bytes.rfind("QVCMSSIG")) << c.name << ": one signature";
    Quoventa::Platform::LaunchOptions options;
    options.output = Quoventa::Platform::ChildOutput::kCapture;
    // Run with argument x. The output must be exactly the script's echo, with nothing from the
    // signature line.
    const Quoventa::Platform::ExitReport report = Quoventa::Platform::Run({path, "x"}, options);
    EXPECT_TRUE(report.Succeeded())
        << c.name << " ending=" << static_cast<int>(report.ending) << " code=" << report.code;
    EXPECT_EQ(report.output, "ran x\n") << c.name;
  }
}

// The only tail a signed script may have is its one signature line, exactly.
TEST_F(SignedScripts, AnyOtherTailIsRefused) {
  const std::string path = dir_.Join("script");
  // A signature whose base64 ends in padding, so that its last character has
  // bits that must be zero (how long an ECDSA signature is varies).
  std::string good;
  // Signs varied content, up to 40 times, until the byte before the final line feed is "=". That
  // gives a signature line with base64 padding.
  for (int i = 0; i < 40 && (good.empty() || good[good.size() - 2] != '='); ++i) {
    QvTest::WriteFile(path, "#!/bin/sh\necho ran " + std::to_string(i) + "\n");
    Sign("team", path);
    good = *QvTest::ReadFile(path);
  }
  ASSERT_EQ(good[good.size() - 2], '=');
  ASSERT_TRUE(CodeSigning::VerifyPath(path, Signer::kTeam).valid());
  // The last line begins after the line feed before the final one; its end is searched from size
  // minus 2 so the final line feed is skipped.
  const size_t line_start = good.rfind('\n', good.size() - 2) + 1;
  const std::string content = good.substr(0, line_start);
  const std::string line = good.substr(line_start);
  const std::string bare = good.substr(0, good.size() - 1);  // without its line feed
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string unused_bits = line;
  // The character before the first "=" carries unused low bits that padding requires to be zero.
  // Its alphabet index is therefore even, and |1 always makes it odd: "A", index 0, becomes "B",
  // index 1.
  char& last = unused_bits[unused_bits.find_first_of('=') - 1];
  last = kAlphabet[kAlphabet.find(last) | 1];
  std::string url_safe = line;
  // Re-encodes the line in the URL-safe alphabet, where "-" and "_" replace "+" and "/".
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  const std::string der = QvTest::SplitSigned(good)->der;
  // The binary trailer form put after the script text: DER, its length, then the mark.
  std::string trailer = content + der;
  // The length goes low byte first over 8 bytes, so a DER of 0x1234 bytes adds 34 12 and six zero
  // bytes.
  for (uint64_t size = der.size(), i = 0; i < 8; ++i, size >>= 8) {
    trailer += static_cast<char>(size & 0xff);
  }
  trailer += "QVCMSSIG";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a command after the line", good + "echo injected\n"},
      {"a command after the line, no line feed", good + "echo injected"},
      {"an empty line after it", good + "\n"},
      {"the line without its line feed", bare},
      {"a blank at its end", bare + " \n"},
      {"a carriage return at its end", bare + "\r\n"},
      {"the line twice", good + line},
      {"a command before the line", content + "echo injected\n" + line},
      {"the mark without its blank", content + "#" + line.substr(2)},
      {"another base64 alphabet", content + url_safe},
      {"base64 with its unused bits set", content + unused_bits},
      {"base64 over two lines", content + line.substr(0, 40) + "\n" + line.substr(40)},
      {"a binary trailer instead", trailer},
  };
  for (const Case& c : cases) {
    QvTest::WriteFile(path, c.bytes);
    // Any signer under the anchor would do, so only the form of the tail can be the reason for
    // refusal.
    const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(path, Signer::kAnyAnchored);
    EXPECT_FALSE(verdict.valid()) << c.name;
  }
}

// A shell joins a line that ends in a backslash with the next one: the
// signature line would become part of the script's last command. Such a
// script is not signed, and when signed by other means (the documented
// `openssl cms` commands) not accepted.
TEST_F(SignedScripts, LastLineEndingInABackslashIsNeitherSignedNorAccepted) {
  // The qv_sign tool must be found, since it is run below as well as SignFile.
  ASSERT_FALSE(QvTest::QvSignPath().empty());
  const QvTest::TestSigner& team = signers_->at("team");
  struct Case {
    const char* name;
    std::string text;
    bool signs;
  } cases[] = {
      {"backslash, line feed", "#!/bin/sh\nrm -rf \"$1\"/x \\\n", false},
      {"backslash, no line feed", "#!/bin/sh\nrm -rf \"$1\"/x \\", false},
      {"backslash right after a word", "#!/bin/sh\nprintf \"[%s]\\n\" arg\\\n", false},
      {"backslash inside the line", "#!/bin/sh\necho 'a\\b'\n", true},
      {"not a script", std::string("\x7f") + "ELF \\\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Join("script");
    QvTest::WriteFile(path, c.text);
    std::string error;
    // Signs through the library into a separate output file.
    const bool signs =
        CodeSigning::SignFile(path, dir.Join("out"), {team.key_path, team.chain_path}, &error);
    EXPECT_EQ(signs, c.signs) << c.name << " error=" << error;
    // The tool, its message on standard error.
    const std::string messages = dir.Join("stderr");
    // sh takes the message file as $1 and runs qv_sign with its standard error sent there. qv_sign
    // then signs path in place when it accepts.
    const Quoventa::Platform::ExitReport report = Quoventa::Platform::Run(
        {"/bin/sh", "-c", "m=$1; shift; exec \"$@\" 2>\"$m\"", "sh", messages, QvTest::QvSignPath(),
         "--key", team.key_path, "--chain", team.chain_path, path},
        {});
    // qv_sign exits with 0 when it signs and with 1 when it refuses.
    EXPECT_EQ(report.code, c.signs ? 0 : 1) << c.name;

    // The same signed with openssl cms as documented: the verifier refuses
    // what the signer refuses, as not the form.
    const std::string theirs = dir.Join("theirs");
    QvTest::WriteFile(theirs, c.text);
    QvTest::SignWithOpenSsl(team, theirs);
    // A signature that openssl made on a refused text counts as broken, not as unsigned.
    const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(theirs, Signer::kTeam);
    EXPECT_EQ(Name(verdict.outcome),
              std::string(Name(c.signs ? Outcome::kValid : Outcome::kBroken)))
        << c.name << " reason=" << verdict.reason;
    // Signing that file again takes its signature line off, never signs over it.
    std::string again;
    // Re-signing the openssl-signed file first removes its signature line. It must then refuse
    // exactly when the plain text is refused.
    EXPECT_EQ(
        CodeSigning::SignFile(theirs, dir.Join("again"), {team.key_path, team.chain_path}, &again),
        c.signs)
        << c.name << " error=" << again;
    if (c.signs) {
      // path was signed in place by qv_sign above and must now verify.
      EXPECT_TRUE(CodeSigning::VerifyPath(path, Signer::kTeam).valid()) << c.name;
      continue;
    }
    EXPECT_NE(verdict.reason.find("ends in a backslash"), std::string::npos) << c.name;
    // SignFile's error, the error from re-signing, and the tool's standard error must all name the
    // cause.
    for (const std::string& message : {error, again, QvTest::ReadFile(messages).value_or("")}) {
      EXPECT_NE(message.find("last line ends in a backslash"), std::string::npos)
          << c.name << " message=" << message;
    }
    // A refused script is left as written, and no output file is made.
    EXPECT_EQ(*QvTest::ReadFile(path), c.text) << c.name;
    EXPECT_FALSE(QvTest::ReadFile(dir.Join("out")).has_value()) << c.name;
  }
}

TEST_F(SignedFiles, MissingPathIsUnreadable) {
  EXPECT_EQ(CodeSigning::VerifyPath(dir_.Join("none"), Signer::kAnyAnchored).outcome,
            Outcome::kUnreadable);
}

using SealedBundles = SigningFixture;

// Rewrites the seal of `bundle` as a sealer that records links without
// looking where they lead would: the lines of `links` (path under Contents →
// target) replace or join those of the present seal, signed by `signer`.
void ResealLinks(const std::string& bundle, const std::map<std::string, std::string>& links,
                 const QvTest::TestSigner& signer) {
  // The bundle's signature lives in this seal file; its signed content is the manifest of entries.
  const std::string seal = bundle + "/Contents/_CodeSignature/CodeSeal";
  const std::optional<QvTest::SignedParts> parts = QvTest::SplitSigned(*QvTest::ReadFile(seal));
  ASSERT_TRUE(parts.has_value());
  std::map<std::string, std::string> lines;
  std::istringstream manifest(parts->content);
  for (std::string line; std::getline(manifest, line);) {
    // Each manifest line is kept under its path: the text after the blank that follows the second
    // field. The search starts at index 2, past the one-letter kind and its blank.
    lines[line.substr(line.find(' ', 2) + 1)] = line;
  }
  for (const auto& [path, target] : links) {
    std::string hex;
    // Each byte of the target becomes two lowercase hex digits, high half first, so ".." becomes
    // "2e2e".
    for (unsigned char ch : target) {
      hex += "0123456789abcdef"[ch >> 4];
      hex += "0123456789abcdef"[ch & 0xf];
    }
    // An "L" line holding the given target replaces any line for that path, or joins the manifest.
    lines[path] = "L " + hex + " " + path;
  }
  std::string text;
  // std::map keeps the lines sorted by path, so the rewritten manifest is in path order.
  for (const auto& entry : lines) text += entry.second + "\n";
  QvTest::WriteFile(seal, text);
  // Signs the rewritten seal with the qv_sign tool as the given signer, so the seal itself is
  // intact and only its recorded links can be refused.
  QvTest::SignWithTool(QvTest::QvSignPath(), signer, seal);
}

TEST_F(SealedBundles, VerdictTable) {
  struct Case {
    const char* change;
    const char* signer;
    Outcome expected;
    const char* reason;  // part of the reason, "" for none
  } cases[] = {
      {"none", "team", Outcome::kValid, ""},
      {"empty folder added", "team", Outcome::kValid, ""},
      {"file changed", "team", Outcome::kBroken, "changed Resources/a.txt"},
      {"file added", "team", Outcome::kBroken, "added Resources/b.txt"},
      {"file removed", "team", Outcome::kBroken, "removed Resources/a.txt"},
      {"link retargeted", "team", Outcome::kBroken, "changed Resources/link"},
      {"fifo added", "team", Outcome::kBroken, "another kind"},
      {"entry beside Contents", "team", Outcome::kBroken, "beside Contents"},
      {"entry beside the seal", "team", Outcome::kBroken, "_CodeSignature"},
      {"seal byte changed", "team", Outcome::kBroken, ""},
      {"seal removed", "team", Outcome::kUnsigned, ""},
      {"none", "", Outcome::kUnsigned, ""},
      {"no Contents", "", Outcome::kUnsigned, ""},
      {"none", "other team", Outcome::kWrongSigner, ""},
      {"none", "look-alike root", Outcome::kUntrusted, ""},
      // Sealed by a sealer that let links lead out of the bundle.
      {"link out, sealed", "team", Outcome::kBroken, "outside the bundle: Resources/link"},
      {"absolute link, sealed", "team", Outcome::kBroken, "outside the bundle: Resources/link"},
      {"link out through a link, sealed", "team", Outcome::kBroken,
       "outside the bundle: Resources/link"},
  };
  // Each case gets its own bundle, B0.app, B1.app and so on.
  int n = 0;
  for (const Case& c : cases) {
    const std::string bundle = dir_.Join("B" + std::to_string(n++) + ".app");
    const std::string contents = bundle + "/Contents";
    // The file beside the bundles that the outward links lead to.
    const std::string outside = dir_.Join("outside.txt");
    QvTest::WriteFile(outside, "outside");
    QvTest::WriteFile(contents + "/Info.plist", "<plist/>");
    QvTest::WriteFile(contents + "/MacOS/Tool", "program");
    QvTest::WriteFile(contents + "/Resources/a.txt", "resource");
    // Resources/link first leads to a.txt; some cases retarget it after signing.
    ASSERT_EQ(symlink("a.txt", (contents + "/Resources/link").c_str()), 0);
    // Links that stay inside, also through another link, keep working.
    ASSERT_EQ(symlink("../MacOS", (contents + "/Resources/programs").c_str()), 0);
    ASSERT_EQ(symlink("programs/Tool", (contents + "/Resources/tool").c_str()), 0);
    ASSERT_EQ(symlink("..", (contents + "/Resources/up").c_str()), 0);
    const std::string change = c.change;
    // With no Contents folder and no signer, the bundle is simply unsigned.
    if (change == "no Contents") boost::filesystem::remove_all(contents);
    if (c.signer[0] != '\0') Sign(c.signer, bundle);
    const std::string seal = contents + "/_CodeSignature/CodeSeal";
    // An empty folder is added after sealing and must still verify.
    if (change == "empty folder added") mkdir((contents + "/Empty").c_str(), 0755);
    if (change == "file changed") QvTest::WriteFile(contents + "/Resources/a.txt", "resourcE");
    if (change == "file added") QvTest::WriteFile(contents + "/Resources/b.txt", "new");
    if (change == "file removed") unlink((contents + "/Resources/a.txt").c_str());
    const std::map<std::string, std::string> retargets = {
        {"link retargeted", "../MacOS/Tool"},
        {"link out, sealed", "../../../outside.txt"},
        {"absolute link, sealed", outside},
        // "up" is Contents, so "up/.." is the bundle's own folder: lexically
        // this stays in Resources, in fact it leads beside the bundle.
        {"link out through a link, sealed", "up/../../outside.txt"},
    };
    // The link is retargeted after sealing. Only "link retargeted" keeps the old seal and so shows
    // up as changed.
    if (retargets.count(change) != 0) {
      unlink((contents + "/Resources/link").c_str());
      ASSERT_EQ(symlink(retargets.at(change).c_str(), (contents + "/Resources/link").c_str()), 0);
      if (change != "link retargeted") {
        // Reseals with the new target recorded, so the manifest matches and only the
        // outside-the-bundle check can refuse.
        ResealLinks(bundle, {{"Resources/link", retargets.at(change)}}, signers_->at(c.signer));
      }
    }
    if (change == "fifo added") mkfifo((contents + "/Resources/pipe").c_str(), 0644);
    if (change == "entry beside Contents") QvTest::WriteFile(bundle + "/extra", "x");
    if (change == "entry beside the seal") QvTest::WriteFile(contents + "/_CodeSignature/x", "x");
    if (change == "seal byte changed") QvTest::FlipByte(seal, 5);
    if (change == "seal removed") unlink(seal.c_str());

    // The team signer is required, so "other team" yields a wrong signer and "look-alike root" an
    // untrusted one.
    const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(bundle, Signer::kTeam);
    EXPECT_EQ(Name(verdict.outcome), std::string(Name(c.expected)))
        << "change=" << c.change << " signer=" << c.signer << " reason=" << verdict.reason;
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos)
        << "change=" << c.change << " reason=" << verdict.reason;
  }
}

TEST_F(SealedBundles, SealRefusesWhatItCannotRecord) {
  struct Case {
    const char* name;
    const char* entry;  // created under Contents
    bool fifo;
    // Links are made after the entry and are given relative to Contents.
    std::vector<std::pair<std::string, std::string>> links;  // under Contents → target
  } cases[] = {
      {"line feed in a name", "a\nb", false, {}},
      {"fifo", "pipe", true, {}},
      {"link out of the bundle", "a", false, {{"MacOS/out", "../../../outside.txt"}}},
      {"link to the bundle's own folder", "a", false, {{"up", ".."}}},
      {"absolute link", "a", false, {{"MacOS/out", "/etc/hostname"}}},
      {"link out through a link", "a", false, {{"up", "."}, {"MacOS/out", "../up/.."}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string contents = dir.Join("T.app/Contents");
    QvTest::WriteFile(contents + "/MacOS/Tool", "program");
    if (c.fifo) {
      ASSERT_EQ(mkfifo((contents + "/" + c.entry).c_str(), 0644), 0);
    } else {
      QvTest::WriteFile(contents + "/" + c.entry, "x");
    }
    // In the last case, up leads to Contents itself, so MacOS/out through "../up/.." reaches
    // Contents, then its parent, the bundle folder.
    for (const auto& [link, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), (contents + "/" + link).c_str()), 0) << c.name;
    }
    CodeSigning::SigningIdentity identity{signers_->at("team").key_path,
                                          signers_->at("team").chain_path};
    std::string error;
    // Every case must refuse, set an error and leave no seal file behind.
    EXPECT_FALSE(CodeSigning::SealBundle(dir.Join("T.app"), identity, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    struct stat st {};
    EXPECT_NE(stat((contents + "/_CodeSignature/CodeSeal").c_str(), &st), 0) << c.name;
  }
}

TEST_F(SignedFiles, SigningFailsOnAKeyOfAnotherCertificate) {
  const std::string path = dir_.Join("tool");
  QvTest::WriteFile(path, "content");
  // The key of "other team" paired with the team's chain.
  CodeSigning::SigningIdentity mismatched{signers_->at("other team").key_path,
                                          signers_->at("team").chain_path};
  std::string error;
  // Input and output are the same path; after refusal the file must still hold its content.
  EXPECT_FALSE(CodeSigning::SignFile(path, path, mismatched, &error));
  EXPECT_NE(error.find("does not belong"), std::string::npos) << error;
  EXPECT_EQ(*QvTest::ReadFile(path), "content");
}

TEST_F(SignedFiles, SigningRefusesAKeyTheVerifierWouldRefuse) {
  const std::string path = dir_.Join("tool");
  QvTest::WriteFile(path, "content");
  // The RSA-1024 signer, whose openssl signature VerdictTable counts as untrusted, so the signer
  // refuses it too.
  CodeSigning::SigningIdentity weak{signers_->at("RSA-1024").key_path,
                                    signers_->at("RSA-1024").chain_path};
  std::string error;
  EXPECT_FALSE(CodeSigning::SignFile(path, path, weak, &error));
  EXPECT_NE(error.find("too weak"), std::string::npos) << error;
  EXPECT_EQ(*QvTest::ReadFile(path), "content");
}

// Checking and signing depend on the build alone, never on the system's
// OpenSSL configuration: one that would leave OpenSSL no algorithm at all
// changes nothing, in this process (whose first call into OpenSSL is a check's)
// and in the signer it starts.
TEST(OpenSslConfiguration, IsNeverRead) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  TempDir dir;
  const std::string config = dir.Join("openssl.cnf");
  // The configuration sets default_properties to fips=yes.
  QvTest::WriteFile(config,
                    "openssl_conf = setup\n"
                    "[setup]\n"
                    "alg_section = algorithms\n"
                    "[algorithms]\n"
                    "default_properties = fips=yes\n");
  // Set for this process and inherited by the signer it starts.
  QvTest::ScopedEnv openssl_conf("OPENSSL_CONF", config);
  const std::string path = dir.Join("tool");
  QvTest::WriteFile(path, "content");
  // The first check runs with the variable already set, so it is this process's first call into
  // OpenSSL.
  EXPECT_EQ(CodeSigning::VerifyPath(path, Signer::kTeam).outcome, Outcome::kUnsigned);

  // Built only after the variable is set, unlike the fixture's signers, so the signer it starts
  // sees the configuration too.
  QvTest::TrustedSigners signers;
  signers.Sign("team", path);
  const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(path, Signer::kTeam);
  EXPECT_TRUE(verdict.valid()) << verdict.reason;
}

}  // namespace
