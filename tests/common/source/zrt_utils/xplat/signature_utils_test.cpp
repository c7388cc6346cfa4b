#include "common/source/zrt_utils/xplat/signature_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <memory>

#include "common/source/zrt_utils/xplat/file_utils.h"
#include "platform/build_settings.h"
#include "support/log_capture.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace {

namespace SignatureUtils = Quoventa::ZRTUtils::SignatureUtils;
using QvTest::TrustedSigners;

class SignatureUtilsTest : public QvTest::CapturedLog {
 protected:
  void SetUp() override {
    CapturedLog::SetUp();
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
    signers_ = std::make_unique<TrustedSigners>();
  }

  // A file named `name` in a fresh folder, signed by `signer` ("" none), then
  // changed as `change` says ("byte": one bit of its content flipped; "sha1":
  // signed by openssl cms with SHA-1 instead; "leaf twice": its signature
  // carrying the signer's certificate a second time; "continued": a script
  // whose last line ends in a backslash, signed by openssl cms).
  std::string MakeFile(const std::string& name, const std::string& signer,
                       const std::string& change = "",
                       const std::string& content = std::string(3000, 'c')) {
    const std::string path = dir_.Join(std::to_string(count_++) + "/" + name);
    QvTest::WriteFile(path, change == "continued" ? "#!/bin/sh\necho ran \\\n" : content);
    chmod(path.c_str(), 0755);
    if (change == "sha1") {
      QvTest::SignWithOpenSsl(signers_->at(signer), path, {"-md", "sha1"});
    } else if (change == "continued") {
      QvTest::SignWithOpenSsl(signers_->at(signer), path);
    } else if (!signer.empty()) {
      signers_->Sign(signer, path);
    }
    if (change == "byte") QvTest::FlipByte(path, 5);
    if (change == "leaf twice") QvTest::AddCertificate(path, signers_->at(signer).chain_path, 0);
    return path;
  }

  // A bundle folder named `name` with a program and a resource, sealed by
  // `signer` ("" none), then changed ("file changed").
  std::string MakeBundle(const std::string& name, const std::string& signer,
                         const std::string& change = "") {
    const std::string path = dir_.Join(std::to_string(count_++) + "/" + name);
    QvTest::WriteFile(path + "/Contents/MacOS/Tool", "program");
    QvTest::WriteFile(path + "/Contents/Resources/a.txt", "resource");
    if (!signer.empty()) signers_->Sign(signer, path);
    if (change == "file changed") QvTest::WriteFile(path + "/Contents/Resources/a.txt", "other");
    return path;
  }

  // Every captured line at `level`, in order.
  std::vector<std::string> LinesAt(int level) const {
    std::vector<std::string> texts;
    for (const QvTest::LogLine& line : lines_) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }

  // The Warn lines that mention `path`.
  std::vector<std::string> WarnsAbout(const std::string& path) const {
    std::vector<std::string> found;
    for (const std::string& line : LinesAt(LOGLEVEL_WARN)) {
      if (line.find(path) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  QvTest::TempDir dir_;
  std::unique_ptr<TrustedSigners> signers_;
  int count_ = 0;
};

TEST_F(SignatureUtilsTest, IsSignatureValidTable) {
  enum Kind { kFile, kBundle, kFolder, kMissing };
  struct Case {
    const char* name;
    Kind kind;
    const char* signer;
    const char* change;
    bool any;
    ZRTStatus expected;
    const char* warn;  // part of the Warn line about the path; "" for none
  } cases[] = {
      {"tool", kMissing, "", "", true, ZRT_STATUS_FILE_NOT_FOUND, "doesn't exist"},
      {"Archive.zip", kMissing, "", "", true, ZRT_STATUS_FILE_NOT_FOUND, "doesn't exist"},
      {"Archive.ZIP", kFile, "", "", false, ZRT_STATUS_SUCCESS, ""},
      {"setup.Sh", kFile, "", "", false, ZRT_STATUS_SUCCESS, ""},
      {"Tool.app", kBundle, "team", "", false, ZRT_STATUS_SUCCESS, ""},
      {"Tool.app", kBundle, "team", "file changed", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "changed Resources/a.txt"},
      {"Tool.app", kBundle, "", "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, "no seal"},
      {"Tools", kFolder, "", "", true, ZRT_STATUS_PATH_IS_DIRECTORY, ""},
      {"Tool.pkg", kFolder, "", "", true, ZRT_STATUS_PATH_IS_DIRECTORY, ""},
      {"Tool.APP", kBundle, "team", "", true, ZRT_STATUS_PATH_IS_DIRECTORY, ""},
      {"tool", kFile, "team", "", false, ZRT_STATUS_SUCCESS, ""},
      {"tool", kFile, "team via intermediate", "", false, ZRT_STATUS_SUCCESS, ""},
      {"tool", kFile, "other team", "", false, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "organizational unit"},
      {"tool", kFile, "other team", "", true, ZRT_STATUS_SUCCESS, ""},
      {"tool", kFile, "look-alike root", "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "certificate chain"},
      {"tool", kFile, "team", "byte", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "does not match"},
      {"tool", kFile, "team", "sha1", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "digest algorithm"},
      {"tool", kFile, "team", "leaf twice", false, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "signature refused: signature carries the certificate"},
      {"tool", kFile, "team", "continued", false, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "signature refused: a script's last line ends in a backslash"},
      {"tool", kFile, "", "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, "no code signature"},
      {"tool", kFile, "expired", "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, "expired"},
      {"tool", kFile, "not for code", "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "not for code signing"},
      {"Installer.pkg", kFile, "installer", "", false, ZRT_STATUS_SUCCESS, ""},
      {"Installer.pkg", kFile, "other installer", "", false, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "is not signed by Quoventa"},
      {"Installer.pkg", kFile, "team", "", false, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "is not signed by Quoventa"},
      {"Installer.pkg", kFile, "other installer", "", true, ZRT_STATUS_SUCCESS, ""},
      // Any signer still needs a signature that is there, intact and trusted.
      {"Installer.pkg", kFile, "", "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "no code signature"},
      {"Installer.pkg", kFile, "installer", "byte", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "does not match"},
      {"Installer.pkg", kFile, "look-alike root", "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "certificate chain"},
      // Upper case is no package: checked as a binary, so the team signs it.
      {"Installer.PKG", kFile, "team", "", false, ZRT_STATUS_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    lines_.clear();
    std::string path;
    switch (c.kind) {
      case kFile: path = MakeFile(c.name, c.signer, c.change); break;
      case kBundle: path = MakeBundle(c.name, c.signer, c.change); break;
      case kFolder: path = dir_.Join(std::to_string(count_++) + "/" + c.name); break;
      case kMissing: path = dir_.Join(std::string("missing/") + c.name); break;
    }
    if (c.kind == kFolder) {
      ASSERT_TRUE(boost::filesystem::create_directories(path));
    }
    const std::string row = std::string(c.name) + " signer=" + c.signer + " change=" + c.change +
                            " any=" + (c.any ? "1" : "0");
    EXPECT_EQ(SignatureUtils::IsSignatureValid(path, c.any, "tag"), c.expected) << row;
    const std::vector<std::string> warns = WarnsAbout(path);
    if (c.warn[0] == '\0') {
      EXPECT_TRUE(warns.empty()) << row << " first=" << (warns.empty() ? "" : warns.front());
    } else {
      ASSERT_EQ(warns.size(), 1u) << row;
      EXPECT_NE(warns.front().find(c.warn), std::string::npos) << row << " line=" << warns.front();
      // Only the entry's own line carries the caller's tag; the checks below it
      // are called with an empty one.
      EXPECT_EQ(warns.front().find(" tag ") != std::string::npos,
                c.expected == ZRT_STATUS_FILE_NOT_FOUND)
          << row << " line=" << warns.front();
    }
  }
}

// The maker's identity written into an unsigned package, or into the package
// of another signer, proves nothing.
TEST_F(SignatureUtilsTest, PackageIsNeverAcceptedOnItsText) {
  const std::string text = std::string("Status: signed by a developer certificate\n") +
                           TrustedSigners::kInstaller + "\n";
  struct Case {
    const char* signer;
    bool any;
  } cases[] = {{"", false}, {"", true}, {"other installer", false}};
  for (const Case& c : cases) {
    const std::string path = MakeFile("Installer.pkg", c.signer, "", text);
    EXPECT_FALSE(Quoventa::ZRTUtils::VerifyPkgCertificate(path, c.any, ""))
        << "signer=" << c.signer << " any=" << c.any;
  }
}

TEST_F(SignatureUtilsTest, WaiverOnlyInTheDataEntry) {
  // An unsigned program renamed to an archive or script name passes the
  // entry for opened data, and nothing that runs code.
  for (const char* name : {"tool.zip", "tool.sh", "tool.7z", "tool.XZ"}) {
    const std::string path = MakeFile(name, "");
    EXPECT_EQ(SignatureUtils::IsSignatureValid(path, false, ""), ZRT_STATUS_SUCCESS) << name;
    EXPECT_EQ(SignatureUtils::IsSignatureValidImpl(path, true, ""),
              ZRT_STATUS_INVALID_DIGITAL_SIGNATURE)
        << name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(SignatureUtils::IsOpenFileSignatureValid(fd, path, true, ""),
              ZRT_STATUS_INVALID_DIGITAL_SIGNATURE)
        << name;
    close(fd);
    std::unordered_set<std::string> none;
    EXPECT_EQ(SignatureUtils::IsExeAndDepSignatureValid(path, none, true, ""),
              ZRT_STATUS_INVALID_DIGITAL_SIGNATURE)
        << name;
  }
}

TEST(IsWhitelistedFiletype, Table) {
  struct Case {
    const char* extension;
    bool expected;
  } cases[] = {
      {".zip", true}, {".ZIP", true}, {".Sh", true},  {".7z", true},   {".xz", true},
      {"zip", false}, {".tar", false}, {"", false},   {".zip ", false}, {".app", false},
      {".pkg", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignatureUtils::IsWhitelistedFiletype(c.extension, ""), c.expected)
        << "extension=" << c.extension;
  }
}

TEST_F(SignatureUtilsTest, DependencyTable) {
  const std::string known = dir_.Join("known");
  ASSERT_TRUE(boost::filesystem::create_directories(known));
  const std::string outside_unsigned = MakeFile("outside.dylib", "");
  const std::string link_inside = known + "/link.dylib";
  ASSERT_EQ(symlink(outside_unsigned.c_str(), link_inside.c_str()), 0);
  const std::string inside = known + "/inside.dylib";
  QvTest::WriteFile(inside, "unsigned");
  struct Case {
    std::string path;
    ZRTStatus expected;
    int level;  // the line that tells the outcome
    const char* line;
  } cases[] = {
      {inside, ZRT_STATUS_SUCCESS, LOGLEVEL_TRACE,
       "Signature check not required as file path is relative to JORV known folder: "},
      {outside_unsigned, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, LOGLEVEL_ERROR,
       "Failed to authenticate a file signature: "},
      // Any signer under the anchor does for a dependency.
      {MakeFile("other.dylib", "other team"), ZRT_STATUS_SUCCESS, LOGLEVEL_DEBUG,
       "Successfully verified the signature: "},
      {MakeFile("lookalike.dylib", "look-alike root"), ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       LOGLEVEL_ERROR, "Failed to authenticate a file signature: "},
      // A link in a known folder to a file outside it earns no waiver.
      {link_inside, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, LOGLEVEL_ERROR,
       "Failed to authenticate a file signature: "},
      {MakeFile("archive.zip", ""), ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, LOGLEVEL_ERROR,
       "Failed to authenticate a file signature: "},
      {dir_.Join("missing.dylib"), ZRT_STATUS_FILE_NOT_FOUND, LOGLEVEL_ERROR,
       "Failed to authenticate a file signature: "},
  };
  for (const Case& c : cases) {
    lines_.clear();
    EXPECT_EQ(SignatureUtils::HasValidSignatureCheckForDepBin(c.path, {known}, "tag"), c.expected)
        << c.path;
    const std::vector<std::string> lines = LinesAt(c.level);
    const std::string wanted = std::string(c.line) + " " + c.path + " ";
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(wanted) != std::string::npos;
    EXPECT_TRUE(found) << c.path << " wanted=" << wanted;
  }
}

TEST_F(SignatureUtilsTest, ExecutableAndDependenciesTable) {
  QvTest::ScopedPlatformRoot root;
  const std::vector<boost::filesystem::path> known =
      Quoventa::ZRTUtils::FileUtils::GetJORVKnownFolders("");
  ASSERT_FALSE(known.empty());
  const std::string in_known = known.back().string() + "/Quoventa/lib/helper.dylib";
  QvTest::WriteFile(in_known, "unsigned helper");

  const std::string exe = MakeFile("Installer", "team");
  const std::string other_exe = MakeFile("Installer", "other team");
  const std::string unsigned_dep = MakeFile("plain.dylib", "");
  const std::string any_dep = MakeFile("any.dylib", "other team");
  struct Case {
    const char* name;
    std::string exe;
    bool any;
    std::unordered_set<std::string> dependencies;
    ZRTStatus expected;
    bool all_verified;  // the Debug line of success
  } cases[] = {
      {"no dependencies", exe, false, {}, ZRT_STATUS_SUCCESS, true},
      {"known and signed", exe, false, {in_known, any_dep}, ZRT_STATUS_SUCCESS, true},
      {"unsigned outside", exe, false, {in_known, unsigned_dep},
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, false},
      {"other team, maker required", other_exe, false, {}, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       false},
      {"other team, any signer", other_exe, true, {any_dep}, ZRT_STATUS_SUCCESS, true},
      {"missing executable", dir_.Join("none"), true, {}, ZRT_STATUS_FILE_NOT_FOUND, false},
  };
  for (Case& c : cases) {
    lines_.clear();
    EXPECT_EQ(SignatureUtils::IsExeAndDepSignatureValid(c.exe, c.dependencies, c.any, ""),
              c.expected)
        << c.name;
    bool verified = false;
    for (const std::string& line : LinesAt(LOGLEVEL_DEBUG)) {
      verified = verified ||
                 line.find("Successfully verified the signature for all dependencies") !=
                     std::string::npos;
    }
    EXPECT_EQ(verified, c.all_verified) << c.name;
  }
}

}  // namespace
