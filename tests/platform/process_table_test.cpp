/*
 * Tests ProcessTable's queries against real child processes, each a copy of a sleep program
 * started from a chosen path. Destroying a child kills and reaps it, and KillLeavingZombie leaves
 * it unreaped. Output arguments are preset to sentinel values, so each test also proves they are
 * left as they were when a query has no answer.
 */
#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <optional>

#include "support/child_process.h"
#include "support/test_support.h"

namespace {

namespace Table = Quoventa::Platform::ProcessTable;
using QvTest::ChildOptions;
using QvTest::ChildProcess;
using QvTest::CopySleepTo;
using QvTest::SleepArgs;
using QvTest::StartSleeperAt;
using QvTest::TempDir;

constexpr uid_t kNobody = 65534;
// Far above any pid the kernel hands out (its limit is 2^22).
constexpr int kUnusedPid = 0x7ffffff0;

// Wraps the given key and value in a minimal XML property list with a dict.
std::string InfoPlist(const std::string& identifier_entry) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>" +
         identifier_entry + "</dict></plist>\n";
}

// The child shows in the list while it runs and is gone once reset has killed and reaped it.
TEST(ListProcessIds, HoldsLiveProcessesInAscendingOrder) {
  TempDir dir;
  auto child = StartSleeperAt(dir.Join("sleeper"));
  const pid_t child_pid = child->pid();

  std::vector<int> pids;
  std::string error;
  ASSERT_TRUE(Table::ListProcessIds(pids, error)) << error;
  EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
  EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
  EXPECT_NE(std::find(pids.begin(), pids.end(), child_pid), pids.end());

  child.reset();  // killed and reaped
  ASSERT_TRUE(Table::ListProcessIds(pids, error)) << error;
  EXPECT_EQ(std::find(pids.begin(), pids.end(), child_pid), pids.end());
}

// The table reports the path the executable was started from. When that file is removed, the
// kernel's " (deleted)" mark is dropped once, so a name that truly ends in the mark keeps it. A
// path through a folder link resolves to the real folder, and a zombie, pid 0, a negative pid and
// an unused pid give no answer.
TEST(ExecutablePath, ResolvedPathOrNothing) {
  TempDir dir;
  auto plain = StartSleeperAt(dir.Join("bin/sleeper"));
  auto spaced = StartSleeperAt(dir.Join("with space/sle (deleted)per"));
  auto removed = StartSleeperAt(dir.Join("gone/sleeper"));
  boost::filesystem::remove(dir.Join("gone/sleeper"));
  // Named like the kernel's mark of a removed file, present and removed.
  auto marked = StartSleeperAt(dir.Join("marked/sleeper (deleted)"));
  auto marked_removed = StartSleeperAt(dir.Join("marked gone/sleeper (deleted)"));
  boost::filesystem::remove(dir.Join("marked gone/sleeper (deleted)"));
  // Removed under the name it was started with, still there under another one.
  auto renamed = StartSleeperAt(dir.Join("renamed/sleeper"));
  // The hard link keeps the file alive under "other", yet the expected path is the removed
  // "sleeper".
  ASSERT_EQ(link(dir.Join("renamed/sleeper").c_str(), dir.Join("renamed/other").c_str()), 0);
  boost::filesystem::remove(dir.Join("renamed/sleeper"));
  // Started through a link: the table names the file itself.
  CopySleepTo(dir.Join("real/sleeper"));
  boost::filesystem::create_directory_symlink(dir.Join("real"), dir.Join("link"));
  ChildProcess linked(SleepArgs(dir.Join("link/sleeper")));
  auto zombie = StartSleeperAt(dir.Join("zombie/sleeper"));
  zombie->KillLeavingZombie();

  struct Case {
    const char* name;
    int pid;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain copy", plain->pid(), dir.Join("bin/sleeper")},
      {"blank and mark inside the name", spaced->pid(), dir.Join("with space/sle (deleted)per")},
      {"file removed after the start", removed->pid(), dir.Join("gone/sleeper")},
      {"name ending in the mark", marked->pid(), dir.Join("marked/sleeper (deleted)")},
      {"name ending in the mark, removed", marked_removed->pid(),
       dir.Join("marked gone/sleeper (deleted)")},
      {"removed, another name left", renamed->pid(), dir.Join("renamed/sleeper")},
      {"started through a link", linked.pid(), dir.Join("real/sleeper")},
      {"zombie", zombie->pid(), std::nullopt},
      {"pid 0", 0, std::nullopt},
      {"negative pid", -1, std::nullopt},
      {"no such process", kUnusedPid, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string path = "unchanged";
    const bool found = Table::ExecutablePath(c.pid, path);
    EXPECT_EQ(found, c.expected.has_value()) << c.name;
    EXPECT_EQ(path, c.expected.value_or("unchanged")) << c.name;
  }
}

// The folder is opened to 0755 so the child running as kNobody can reach its executable. The
// sentinel 4242 must stay when there is no answer, and a zombie still reports its user id.
TEST(EffectiveUserId, OfLiveProcessesOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  TempDir dir;
  boost::filesystem::permissions(dir.path(), boost::filesystem::perms(0755));
  auto own = StartSleeperAt(dir.Join("own/sleeper"));
  ChildOptions as_nobody;
  as_nobody.user = kNobody;
  auto other = StartSleeperAt(dir.Join("other/sleeper"), as_nobody);
  auto zombie = StartSleeperAt(dir.Join("zombie/sleeper"));
  zombie->KillLeavingZombie();

  struct Case {
    const char* name;
    int pid;
    std::optional<unsigned int> expected;
  } cases[] = {
      {"own child", own->pid(), 0u},
      {"child of another user", other->pid(), static_cast<unsigned int>(kNobody)},
      {"zombie keeps its ids", zombie->pid(), 0u},
      {"pid 0", 0, std::nullopt},
      {"no such process", kUnusedPid, std::nullopt},
  };
  for (const Case& c : cases) {
    unsigned int uid = 4242;
    EXPECT_EQ(Table::EffectiveUserId(c.pid, uid), c.expected.has_value()) << c.name;
    EXPECT_EQ(uid, c.expected.value_or(4242)) << c.name;
  }
}

// Processes are matched by the file itself, not its name: the hard link "other-name.txt" finds the
// reader that holds "held.txt" as stdin. A running executable and a working folder count as
// holding. Matches are appended after what the vector already holds, which is why -5 stays in
// front.
TEST(ProcessesHoldingFile, MatchesOpenFilesExecutablesAndWorkingFolders) {
  TempDir dir;
  QvTest::WriteFile(dir.Join("held.txt"), "data");
  boost::filesystem::create_hard_link(dir.Join("held.txt"), dir.Join("other-name.txt"));
  QvTest::WriteFile(dir.Join("free.txt"), "data");
  boost::filesystem::create_directory(dir.Join("work"));

  ChildOptions holding;
  holding.stdin_path = dir.Join("held.txt");
  auto reader = StartSleeperAt(dir.Join("reader/sleeper"), holding);
  auto runner = StartSleeperAt(dir.Join("runner/sleeper"));
  ChildOptions working;
  working.working_folder = dir.Join("work");
  auto worker = StartSleeperAt(dir.Join("worker/sleeper"), working);

  struct Case {
    std::string path;
    std::vector<int> expected;
  } cases[] = {
      {dir.Join("held.txt"), {reader->pid()}},
      {dir.Join("other-name.txt"), {reader->pid()}},
      {dir.Join("runner/sleeper"), {runner->pid()}},
      {dir.Join("work"), {worker->pid()}},
      {dir.Join("free.txt"), {}},
  };
  for (const Case& c : cases) {
    std::vector<int> pids = {-5};
    std::string error;
    ASSERT_TRUE(Table::ProcessesHoldingFile(c.path, pids, error)) << c.path << ": " << error;
    std::vector<int> expected = {-5};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(pids, expected) << "path=" << c.path;
  }
}

// A missing path is a failure with the system's error text, and the vector is left as it was.
TEST(ProcessesHoldingFile, AMissingFileIsAFailureNotAnEmptyAnswer) {
  TempDir dir;
  std::vector<int> pids = {-5};
  std::string error;
  EXPECT_FALSE(Table::ProcessesHoldingFile(dir.Join("missing"), pids, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_EQ(pids, std::vector<int>{-5});
}

// An identifier is read only for an executable directly inside "<name>.app/Contents/MacOS" with a
// non-empty name and the lower-case ".app", and only when Info.plist holds the key as a string. An
// upper-case suffix, another folder, a deeper folder, a missing list or an integer value gives no
// answer.
TEST(BundleIdentifier, OnlyForExecutablesInABundlesMacOSFolder) {
  TempDir dir;
  const std::string identifier = "<key>CFBundleIdentifier</key><string>com.example.tool</string>";
  struct Case {
    const char* executable;  // inside dir
    const char* plist;       // inside dir, or nullptr for none
    std::string plist_entry;
    std::optional<std::string> expected;
  } cases[] = {
      {"Tool.app/Contents/MacOS/Tool", "Tool.app/Contents/Info.plist", identifier,
       "com.example.tool"},
      {"Upper.APP/Contents/MacOS/Upper", "Upper.APP/Contents/Info.plist", identifier, std::nullopt},
      {"Res.app/Contents/Resources/Res", "Res.app/Contents/Info.plist", identifier, std::nullopt},
      {"Deep.app/Contents/MacOS/bin/Deep", "Deep.app/Contents/Info.plist", identifier,
       std::nullopt},
      {".app/Contents/MacOS/Bare", ".app/Contents/Info.plist", identifier, std::nullopt},
      {"NoPlist.app/Contents/MacOS/NoPlist", nullptr, "", std::nullopt},
      {"Number.app/Contents/MacOS/Number", "Number.app/Contents/Info.plist",
       "<key>CFBundleIdentifier</key><integer>7</integer>", std::nullopt},
      {"plain/sleeper", nullptr, "", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.plist != nullptr) QvTest::WriteFile(dir.Join(c.plist), InfoPlist(c.plist_entry));
    auto child = StartSleeperAt(dir.Join(c.executable));
    std::string id = "unchanged";
    EXPECT_EQ(Table::BundleIdentifier(child->pid(), id), c.expected.has_value()) << c.executable;
    EXPECT_EQ(id, c.expected.value_or("unchanged")) << c.executable;
  }
}

}  // namespace
