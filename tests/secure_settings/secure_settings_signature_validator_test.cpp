/*
 * Checks SignatureValidator::IsSignatureValid against a table of files. The table holds a missing
 * file, an unsigned file and copies signed under several signer names. Only the copy signed as
 * "team" is expected to give 0, and release builds skip the test.
 */
#include "secure_settings/secure_settings_signature_validator.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/build_settings.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace {

using Quoventa::SecureSettings::SignatureValidator;

TEST(SignatureValidator, Table) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  QvTest::TrustedSigners signers;
  QvTest::TempDir dir;
  // Every file gets the same bytes, so results differ only by path and signature.
  auto make = [&](const std::string& name, const std::string& signer) {
    const std::string path = dir.Join(name);
    QvTest::WriteFile(path, "provider library bytes");
    if (!signer.empty()) signers.Sign(signer, path);
    return path;
  };
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {dir.Join("missing.dylib"), 6},
      {make("unsigned.dylib", ""), 12},
      {make("team.dylib", "team"), 0},
      {make("other.dylib", "other team"), 12},
      {make("lookalike.dylib", "look-alike root"), 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignatureValidator::IsSignatureValid(c.path), c.expected) << c.path;
  }
  EXPECT_FALSE(SignatureValidator::VerifyCertificate(""));
}

}  // namespace
