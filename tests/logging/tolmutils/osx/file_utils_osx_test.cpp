/*
 * Checks the FileUtils path helpers against tables of inputs and expected results, then checks
 * where the program and its default log folder are found. For the app path, the running test
 * binary is copied into a plain folder and into bundle-shaped folders. Each copy is run with only
 * AppPath.Report selected and an environment variable naming a report file, and the parent
 * compares what the copy wrote. The log location tests need root and test hooks. They set
 * QV_CONSOLE_USER for each case, and for a user process they fork a child that drops to uid and
 * gid 65534 before asking.
 */
#include "logging/tolmutils/osx/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>

#include "platform/build_settings.h"
#include "platform/user_identity.h"
#include "support/test_support.h"

namespace {

using Quoventa::TolmUtils::FileUtils;
using QvTest::ReadFile;
using QvTest::ScopedEnv;
using QvTest::ScopedPlatformRoot;
using QvTest::TempDir;
using QvTest::WriteFile;

// Carries the report file's path from PlainExecutableAndBundle to the Report test in the copied
// program. Whether it is set decides if Report does anything.
constexpr char kAppPathReport[] = "QV_TEST_APP_PATH_REPORT";

// Exactly one slash is put at the join and slashes elsewhere are kept: "a//" with "b/c" gives
// "a//b/c", and "a" with "///" gives "a/". An empty path or an empty component fails and leaves
// the path as it was.
TEST(AppendPath, OneSlashBetween) {
  // The expected path is checked after failing calls too, so a failure must not alter its
  // argument.
  struct Case {
    const char* path;
    const char* component;
    bool ok;
    const char* result;
  } cases[] = {
      {"a/", "/b", true, "a/b"},      {"a", "b", true, "a/b"},  {"", "b", false, ""},
      {"a", "", false, "a"},          {"a", "///", true, "a/"}, {"/", "Library", true, "/Library"},
      {"a//", "b/c", true, "a//b/c"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(FileUtils::AppendPath(path, c.component), c.ok)
        << "path=" << c.path << " component=" << c.component;
    EXPECT_EQ(path, c.result) << "path=" << c.path << " component=" << c.component;
  }
}

// Expected results follow POSIX dirname. A trailing slash is dropped before cutting ("/a/b/" gives
// "/a"), a bare name gives ".", and "/" stays "/". Only the empty path fails, and it stays empty.
TEST(GetParentDirectory, AsDirname) {
  struct Case {
    const char* path;
    bool ok;
    const char* result;
  } cases[] = {
      {"/a/b/c.log", true, "/a/b"},
      {"/a/b/", true, "/a"},
      {"c.log", true, "."},
      {"/a", true, "/"},
      {"/", true, "/"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(FileUtils::GetParentDirectory(path), c.ok) << "path=" << c.path;
    EXPECT_EQ(path, c.result) << "path=" << c.path;
  }
}

// Links are followed, so a link to an existing file counts and a dangling link does not. Join("")
// names the temporary folder itself, which exists.
TEST(PathExists, FilesAndFoldersThroughLinks) {
  TempDir dir;
  WriteFile(dir.Join("file"), "x");
  ASSERT_EQ(symlink(dir.Join("file").c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.Join("nowhere").c_str(), dir.Join("dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {{"file", true}, {"", true}, {"link", true}, {"dangling", false}, {"missing", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::PathExists(dir.Join(c.name)), c.exists) << "name=" << c.name;
  }
  // Missing intermediate folders a and a/b are created along the way.
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPath(dir.Join("a/b/c")));
  // A folder that already exists still counts as success.
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPath(dir.Join("a/b/c")));
  // "file" is a regular file, so nothing can be created below it.
  EXPECT_FALSE(FileUtils::CreateDirectoryAtPath(dir.Join("file/below")));
}

// Writes GetAppPath and GetAppParentPath to the file named by the variable;
// run by AppPath.PlainExecutableAndBundle in a copy of this program.
TEST(AppPath, Report) {
  const char* out = std::getenv(kAppPathReport);
  // In a normal run of the suite the variable is unset and this test only skips.
  if (out == nullptr) GTEST_SKIP() << "only run from a copy of this program";
  // The two results go on separate lines so the parent can compare a single string.
  WriteFile(out, FileUtils::GetAppPath() + "\n" + FileUtils::GetAppParentPath());
}

TEST(AppPath, PlainExecutableAndBundle) {
  TempDir dir;
  // The running test binary, copied below under each layout so the code under test sees a
  // different location of its own program.
  const boost::filesystem::path self = boost::dll::program_location();
  // Paths are relative to the temporary folder. Only an executable inside Name.app/Contents/MacOS
  // makes the .app folder the app path; otherwise the executable itself is the app path.
  struct Case {
    const char* executable;
    const char* app_path;
    const char* parent;
  } cases[] = {
      {"a/Tool", "a/Tool", "a"},
      {"b/Tool.app/Contents/MacOS/Tool", "b/Tool.app", "b"},
      // Only a real bundle layout counts as a bundle.
      {"c/Tool/Contents/MacOS/Tool", "c/Tool/Contents/MacOS/Tool", "c/Tool/Contents/MacOS"},
  };
  for (const Case& c : cases) {
    const std::string executable = dir.Join(c.executable);
    boost::filesystem::create_directories(boost::filesystem::path(executable).parent_path());
    boost::filesystem::copy_file(self, executable,
                                 boost::filesystem::copy_options::overwrite_existing);
    const std::string report = dir.Join("report");
    // The path is quoted for the shell, and the copy's own gtest output is discarded, so its exit
    // status alone shows whether Report passed.
    const std::string command = "'" + executable + "' --gtest_filter=AppPath.Report >/dev/null";
    // Set for this iteration only; the shell started by std::system and the copy inherit it.
    ScopedEnv out(kAppPathReport, report);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Comparing with an optional makes a missing report a failure as well as wrong content.
    EXPECT_EQ(ReadFile(report),
              std::optional<std::string>(dir.Join(c.app_path) + "\n" + dir.Join(c.parent)))
        << "executable=" << c.executable;
  }
}

// The default log location of a root process, with and without a console user;
// the effective user is root again afterwards.
TEST(DefaultLogLocation, RootProcess) {
  // Both the real and the effective user must be root, because the loop checks that the lookup
  // leaves the effective user at 0.
  if (geteuid() != 0 || getuid() != 0) GTEST_SKIP() << "needs root";
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  ScopedPlatformRoot root;
  // With no console user or root on the console, the location is under /Library. With "nobody" on
  // the console it is under /nonexistent.
  struct Case {
    const char* console_user;
    std::string location;
  } cases[] = {
      {"", root.Host("/Library/Logs/Quoventa")},
      {"root", root.Host("/Library/Logs/Quoventa")},
      {"nobody", root.Host("/nonexistent/Library/Logs/Quoventa")},
  };
  for (const Case& c : cases) {
    ScopedEnv console("QV_CONSOLE_USER", std::string(c.console_user));
    EXPECT_EQ(FileUtils::GetDefaultLogLocation(), c.location) << "console=" << c.console_user;
    EXPECT_EQ(geteuid(), 0u) << "console=" << c.console_user;
  }
  // Asked directly, the root location is fixed, and the user location of a process running as root
  // is under /root.
  EXPECT_EQ(FileUtils::GetRootDefaultLogLocation(), root.Host("/Library/Logs/Quoventa"));
  EXPECT_EQ(FileUtils::GetUserDefaultLogLocation(), root.Host("/root/Library/Logs/Quoventa"));
}

// A user process: its own location, also when another user is on the console
// (the switch to that user is refused).
TEST(DefaultLogLocation, UserProcess) {
  // Only root can switch the forked child to another user, and the child does that itself.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  ScopedPlatformRoot root;
  const std::string expected = root.Host("/nonexistent/Library/Logs/Quoventa");
  // For each console user, including none and users other than the child's, the child must get its
  // own location.
  for (const char* console_user : {"", "daemon", "nobody"}) {
    ScopedEnv console("QV_CONSOLE_USER", std::string(console_user));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is changed first because after setuid gives up root, setgid would be refused.
      // Exit code 10 marks a failed switch.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      // Exit code 11 marks a wrong location or an effective user that changed. _exit leaves the
      // child without running the copied test state's cleanup.
      _exit(FileUtils::GetDefaultLogLocation() == expected && geteuid() == 65534 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Only a normal exit with status 0 passes.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "console=" << console_user;
  }
}

}  // namespace
