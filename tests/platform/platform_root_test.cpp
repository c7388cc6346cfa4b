/*
 * Tests SystemPath, which places a fixed system path under the root named by QV_PLATFORM_ROOT as
 * plain text, and PlatformRoot, which is "/" when no root is set.
 */
#include "platform/platform_root.h"

#include <gtest/gtest.h>

#include "platform/build_settings.h"
#include "support/test_support.h"

namespace {

using Quoventa::Platform::PlatformRoot;
using Quoventa::Platform::SystemPath;
using QvTest::ScopedEnv;

// This test runs even in builds without test hooks: with the variable unset, paths pass through
// untouched.
TEST(SystemPath, UnchangedWithoutRoot) {
  ScopedEnv root("QV_PLATFORM_ROOT", std::nullopt);
  EXPECT_EQ(PlatformRoot(), "/");
  EXPECT_EQ(SystemPath("/Library/Application Support"), "/Library/Application Support");
}

// Slashes at the join are collapsed to one, so "/tmp/r//" and "/tmp/jorv.lock" give
// "/tmp/r/tmp/jorv.lock". A fixed path without a leading slash still gets one.
TEST(SystemPath, JoinsUnderRootAsText) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  struct Case {
    const char* root;
    const char* fixed;
    const char* expected;
  } cases[] = {
      {"/tmp/r", "/Library/Application Support", "/tmp/r/Library/Application Support"},
      {"/tmp/r/", "/Users/Shared", "/tmp/r/Users/Shared"},
      {"/tmp/r//", "/tmp/jorv.lock", "/tmp/r/tmp/jorv.lock"},
      {"/tmp/r", "Applications", "/tmp/r/Applications"},
      // A root that is not absolute is not trusted: the fixed path stays.
      {"relative/root", "/System/Library", "/System/Library"},
      {"", "/usr/bin/open", "/usr/bin/open"},
  };
  for (const Case& c : cases) {
    ScopedEnv root("QV_PLATFORM_ROOT", std::string(c.root));
    EXPECT_EQ(SystemPath(c.fixed), c.expected) << "root=" << c.root << " fixed=" << c.fixed;
  }
}

}  // namespace
