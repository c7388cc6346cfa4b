#include "platform/code_signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <memory>

#include "platform/build_settings.h"
#include "platform/task.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace {

namespace CodeSigning = Quoventa::Platform::CodeSigning;
using CodeSigning::Outcome;
using CodeSigning::Signer;
using QvTest::TempDir;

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
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
    signers_ = std::make_unique<QvTest::TrustedSigners>();
  }

  std::string Sign(const std::string& signer, const std::string& path) {
    return signers_->Sign(signer, path);
  }

  TempDir dir_;
  std::unique_ptr<QvTest::TrustedSigners> signers_;
};

using SignedFiles = SigningFixture;

TEST_F(SignedFiles, VerdictTable) {
  enum class Change { kNone, kContentByte, kSignatureByte, kLengthField, kTruncateToTail, kEmpty };
  struct Case {
    const char* signer;  // "" for an unsigned file
    Change change;
    Signer required;
    Outcome expected;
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
      {"look-alike root", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"expired", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"not yet valid", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"not for code", Change::kNone, Signer::kAnyAnchored, Outcome::kUntrusted},
      {"", Change::kNone, Signer::kAnyAnchored, Outcome::kUnsigned},
      {"", Change::kEmpty, Signer::kAnyAnchored, Outcome::kUnsigned},
      {"team", Change::kContentByte, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kSignatureByte, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kLengthField, Signer::kAnyAnchored, Outcome::kBroken},
      {"team", Change::kTruncateToTail, Signer::kAnyAnchored, Outcome::kBroken},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir_.Join("file" + std::to_string(n++));
    QvTest::WriteFile(path, c.change == Change::kEmpty ? "" : std::string(5000, 'x') + "payload");
    if (c.signer[0] != '\0') Sign(c.signer, path);
    switch (c.change) {
      case Change::kContentByte: QvTest::FlipByte(path, 10); break;
      case Change::kSignatureByte: QvTest::FlipByte(path, -60); break;
      case Change::kLengthField: QvTest::FlipByte(path, -11); break;
      case Change::kTruncateToTail: {
        // Only the fixed tail remains: the length points before the file.
        const std::string bytes = *QvTest::ReadFile(path);
        QvTest::WriteFile(path, bytes.substr(bytes.size() - 16));
        break;
      }
      default: break;
    }
    const CodeSigning::Verdict verdict = CodeSigning::VerifyPath(path, c.required);
    EXPECT_EQ(Name(verdict.outcome), std::string(Name(c.expected)))
        << "signer=" << c.signer << " change=" << static_cast<int>(c.change)
        << " required=" << static_cast<int>(c.required) << " reason=" << verdict.reason;
    EXPECT_EQ(verdict.reason.empty(), verdict.valid()) << "signer=" << c.signer;
  }
}

TEST_F(SignedFiles, AnchorThatCannotBeReadTrustsNothing) {
  const std::string path = dir_.Join("tool");
  QvTest::WriteFile(path, "x");
  Sign("team", path);
  QvTest::ScopedEnv anchor("QV_SIGNING_ANCHOR", dir_.Join("missing.pem"));
  EXPECT_EQ(CodeSigning::VerifyPath(path, Signer::kAnyAnchored).outcome, Outcome::kUntrusted);
}

TEST_F(SignedFiles, DescriptorCheckIgnoresTheFileOffset) {
  const std::string path = dir_.Join("tool");
  QvTest::WriteFile(path, std::string(70000, 'y'));
  Sign("team", path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 12345, SEEK_SET), 12345);
  EXPECT_TRUE(CodeSigning::VerifyDescriptor(fd, Signer::kTeam).valid());
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 12345);
  close(fd);
}

TEST_F(SignedFiles, SigningAgainReplacesTheSignature) {
  const std::string path = dir_.Join("tool");
  QvTest::WriteFile(path, "content");
  chmod(path.c_str(), 0750);
  Sign("other team", path);
  const size_t once = QvTest::ReadFile(path)->size();
  Sign("team", path);
  EXPECT_TRUE(CodeSigning::VerifyPath(path, Signer::kTeam).valid());
  // One trailer of about the same size, and the mode kept.
  EXPECT_LT(QvTest::ReadFile(path)->size(), once + 200);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(SignedFiles, SignedExecutableStillRuns) {
  ASSERT_FALSE(QvTest::QvRecordArgsPath().empty());
  const std::string path = dir_.Join("recorder");
  QvTest::CopyFile(QvTest::QvRecordArgsPath(), path);
  Sign("team", path);
  QvTest::ScopedEnv code("QV_RECORD_EXIT_CODE", std::string("7"));
  const Quoventa::Platform::ExitReport report = Quoventa::Platform::Run({path}, {});
  EXPECT_EQ(report.ending, Quoventa::Platform::ExitReport::Ending::kExited) << report.error;
  EXPECT_EQ(report.code, 7);
}

TEST_F(SignedFiles, MissingPathIsUnreadable) {
  EXPECT_EQ(CodeSigning::VerifyPath(dir_.Join("none"), Signer::kAnyAnchored).outcome,
            Outcome::kUnreadable);
}

using SealedBundles = SigningFixture;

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
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string bundle = dir_.Join("B" + std::to_string(n++) + ".app");
    const std::string contents = bundle + "/Contents";
    QvTest::WriteFile(contents + "/Info.plist", "<plist/>");
    QvTest::WriteFile(contents + "/MacOS/Tool", "program");
    QvTest::WriteFile(contents + "/Resources/a.txt", "resource");
    ASSERT_EQ(symlink("a.txt", (contents + "/Resources/link").c_str()), 0);
    const std::string change = c.change;
    if (change == "no Contents") boost::filesystem::remove_all(contents);
    if (c.signer[0] != '\0') Sign(c.signer, bundle);
    const std::string seal = contents + "/_CodeSignature/CodeSeal";
    if (change == "empty folder added") mkdir((contents + "/Empty").c_str(), 0755);
    if (change == "file changed") QvTest::WriteFile(contents + "/Resources/a.txt", "resourcE");
    if (change == "file added") QvTest::WriteFile(contents + "/Resources/b.txt", "new");
    if (change == "file removed") unlink((contents + "/Resources/a.txt").c_str());
    if (change == "link retargeted") {
      unlink((contents + "/Resources/link").c_str());
      symlink("../MacOS/Tool", (contents + "/Resources/link").c_str());
    }
    if (change == "fifo added") mkfifo((contents + "/Resources/pipe").c_str(), 0644);
    if (change == "entry beside Contents") QvTest::WriteFile(bundle + "/extra", "x");
    if (change == "entry beside the seal") QvTest::WriteFile(contents + "/_CodeSignature/x", "x");
    if (change == "seal byte changed") QvTest::FlipByte(seal, 5);
    if (change == "seal removed") unlink(seal.c_str());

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
  } cases[] = {
      {"line feed in a name", "a\nb", false},
      {"fifo", "pipe", true},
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
    CodeSigning::SigningIdentity identity{signers_->at("team").key_path,
                                          signers_->at("team").chain_path};
    std::string error;
    EXPECT_FALSE(CodeSigning::SealBundle(dir.Join("T.app"), identity, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    struct stat st {};
    EXPECT_NE(stat((contents + "/_CodeSignature/CodeSeal").c_str(), &st), 0) << c.name;
  }
}

TEST_F(SignedFiles, SigningFailsOnAKeyOfAnotherCertificate) {
  const std::string path = dir_.Join("tool");
  QvTest::WriteFile(path, "content");
  CodeSigning::SigningIdentity mismatched{signers_->at("other team").key_path,
                                          signers_->at("team").chain_path};
  std::string error;
  EXPECT_FALSE(CodeSigning::SignFile(path, path, mismatched, &error));
  EXPECT_NE(error.find("does not belong"), std::string::npos) << error;
  EXPECT_EQ(*QvTest::ReadFile(path), "content");
}

}  // namespace
