/*
 * These tests check the process-table utilities on macOS and Linux. Each test starts sleeper
 * children from executables placed at chosen paths in a temporary folder, then checks what the
 * listing, counting, pid lookup, termination, lock-file and user-id queries report about those
 * children. The ProcessLog fixture captures the utility log channel; calling TakeLines before the
 * call under test discards older lines, so the lines checked afterwards come from that call. Names
 * carry this process's pid through UniqueName, which keeps them apart from other test runs. Tests
 * that need processes of another user skip themselves unless run as root.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <climits>
#include <set>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_table.h"
#include "platform/platform_root.h"
#include "platform/property_list.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

namespace PU = Quoventa::ZRTUtils::ProcessUtils;
using QvTest::ChildOptions;
using QvTest::ChildProcess;
using QvTest::StartSleeperAt;
using QvTest::TempDir;

// The user id that children and forked copies switch to when running as another user; the user-id
// test expects it to map to the name "nobody".
constexpr uid_t kNobody = 65534;
// Far above any pid the kernel hands out (its limit is 2^22).
constexpr int kUnusedPid = 0x7ffffff0;

// Tests that read the utility log channel.
using ProcessLog = QvTest::CapturedLog;

// True when one of `lines` is at `level` and holds `text`.
bool HasLine(const std::vector<QvTest::LogLine>& lines, int level, const std::string& text) {
  // any_of stops at the first match, and an empty capture yields false.
  return std::any_of(lines.begin(), lines.end(), [&](const QvTest::LogLine& line) {
    return line.level == level && line.text.find(text) != std::string::npos;
  });
}

// A name no other test's process carries.
std::string UniqueName(const std::string& stem) { return stem + std::to_string(getpid()); }

// Yields false when the wait times out, the child exits normally, or another signal ends it; only
// a SIGKILL death counts.
bool KilledBySigkill(ChildProcess& child) {
  const std::optional<int> status = child.WaitFor(5000);
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

// A child that has exited would yield a status within this short wait, so no status means it is
// still alive.
bool StillRunning(ChildProcess& child) { return !child.WaitFor(50).has_value(); }

// Checks that the call appends entries and keeps what the vector already holds, that the sleeper
// appears exactly once, and that every added entry is an absolute path.
TEST(GetRunningProcessList, AppendsTheExecutablesOfTheTable) {
  TempDir dir;
  auto child = StartSleeperAt(dir.Join("bin/lister"));
  std::vector<std::string> paths = {"kept"};
  ASSERT_EQ(PU::GetRunningProcessList(paths, ""), ZRT_STATUS_SUCCESS);
  EXPECT_EQ(paths.front(), "kept");
  EXPECT_EQ(std::count(paths.begin(), paths.end(), dir.Join("bin/lister")), 1);
  // Starting at begin() + 1 skips the seeded "kept" entry.
  EXPECT_TRUE(std::all_of(paths.begin() + 1, paths.end(),
                          [](const std::string& p) { return !p.empty() && p.front() == '/'; }));
}

// Two sleepers share one name in different folders, yet the name must appear only once. The
// lowercase variant must appear separately, so names compare case-sensitively. is_sorted with
// std::string's operator< checks byte order.
TEST_F(ProcessLog, GetRunningProcessListAsUserGivesDistinctNamesInByteOrder) {
  TempDir dir;
  const std::string name = UniqueName("QvListed");
  auto first = StartSleeperAt(dir.Join("a/" + name));
  auto second = StartSleeperAt(dir.Join("b/" + name));
  auto lower = StartSleeperAt(dir.Join("a/" + UniqueName("qvlisted")));

  const std::vector<std::string> names = PU::GetRunningProcessListAsUser();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), UniqueName("qvlisted")), 1);
  EXPECT_TRUE(HasLine(TakeLines(), LOGLEVEL_INFO, "Get running user process list successful"));
}

TEST(GetRunningProcessInstanceCount, ByExactNameAndBySameFile) {
  TempDir dir;
  const std::string tool = UniqueName("QvTool");
  auto one = StartSleeperAt(dir.Join("a/" + tool));
  auto two = StartSleeperAt(dir.Join("b/" + tool));
  auto lower = StartSleeperAt(dir.Join("c/" + UniqueName("qvtool")));
  auto app = StartSleeperAt(dir.Join("d/" + tool + ".app"));
  // Named like the kernel's mark of a removed file, and not removed.
  const std::string marked = tool + "Mark (deleted)";
  auto mark = StartSleeperAt(dir.Join("e/" + marked));
  // The hard link shares the inode of a/tool, so a count by path through it matches only that one
  // process, not the b/ process with the same name.
  boost::filesystem::create_hard_link(dir.Join("a/" + tool), dir.Join("hard-link"));
  boost::filesystem::create_symlink(dir.Join("a/" + tool), dir.Join("soft-link"));

  // The name cases show that matching is exact and case-sensitive. There is no prefix match, so
  // "QvToolbox" counts 0. A ".app" suffix is part of the name. The literal " (deleted)" name
  // matches only itself and is not cut back to tool+"Mark".
  struct NameCase {
    std::string name;
    unsigned int expected;
  } by_name[] = {
      {tool, 2},
      {UniqueName("qvtool"), 1},
      {tool + ".app", 1},
      {UniqueName("QvToolbox"), 0},
      {marked, 1},
      {tool + "Mark", 0},
  };
  for (const NameCase& c : by_name) {
    // Seeding 99 makes an expected 0 prove that the call actually wrote the count.
    unsigned int count = 99;
    EXPECT_EQ(PU::GetRunningProcessInstanceCountByName(c.name, count, ""), ZRT_STATUS_SUCCESS)
        << c.name;
    EXPECT_EQ(count, c.expected) << "name=" << c.name;
  }

  // Two sleepers share the name, but only the one started from a/ is that file. The "./" spelling,
  // the hard link and the symlink all resolve to it, and a missing path counts 0 without an error.
  struct PathCase {
    std::string path;
    unsigned int expected;
  } by_path[] = {
      {dir.Join("a/" + tool), 1}, {dir.Join("a/./" + tool), 1}, {dir.Join("hard-link"), 1},
      {dir.Join("soft-link"), 1}, {dir.Join("missing"), 0}, {dir.Join("e/" + marked), 1},
  };
  for (const PathCase& c : by_path) {
    unsigned int count = 99;
    EXPECT_EQ(PU::GetRunningProcessInstanceCountByPath(c.path, count, ""), ZRT_STATUS_SUCCESS)
        << c.path;
    EXPECT_EQ(count, c.expected) << "path=" << c.path;
  }
}

// The bundle identifier is read from Contents/Info.plist above the executable in Contents/MacOS.
// Binary and XML plists are both written, so both formats are covered. Only the wanted bundle's
// pid may be added, and an identifier with no running bundle adds nothing.
TEST(GetRunningProcessPids, ByBundleIdentifier) {
  TempDir dir;
  const std::string wanted = "com.example." + UniqueName("wanted");
  const std::string other = "com.example." + UniqueName("other");
  Quoventa::Platform::PlistDictionary info;
  info.SetString("CFBundleIdentifier", wanted);
  boost::filesystem::create_directories(dir.Join("Wanted.app/Contents/MacOS"));
  ASSERT_TRUE(info.Save(dir.Join("Wanted.app/Contents/Info.plist"),
                        Quoventa::Platform::PlistFormat::kBinary));
  // The same dictionary is reused; overwriting the key switches the identifier for the second
  // bundle.
  info.SetString("CFBundleIdentifier", other);
  boost::filesystem::create_directories(dir.Join("Other.app/Contents/MacOS"));
  ASSERT_TRUE(
      info.Save(dir.Join("Other.app/Contents/Info.plist"), Quoventa::Platform::PlistFormat::kXml));
  auto wanted_child = StartSleeperAt(dir.Join("Wanted.app/Contents/MacOS/Wanted"));
  auto other_child = StartSleeperAt(dir.Join("Other.app/Contents/MacOS/Other"));

  // The seeded 7 must stay in front, showing that pids are appended.
  std::vector<unsigned int> pids = {7};
  ASSERT_EQ(PU::GetRunningProcessPids({wanted, "com.example.absent"}, pids, ""),
            ZRT_STATUS_SUCCESS);
  EXPECT_EQ(pids, (std::vector<unsigned int>{7, static_cast<unsigned int>(wanted_child->pid())}));
}

TEST(GetActiveProcessesPidList, HoldsThisProcessAndItsChild) {
  TempDir dir;
  auto child = StartSleeperAt(dir.Join("active"));
  // The result supports count(), so each pid is checked for exactly one occurrence.
  const auto pids = PU::GetActiveProcessesPidList("");
  EXPECT_EQ(pids.count(static_cast<unsigned int>(getpid())), 1u);
  EXPECT_EQ(pids.count(static_cast<unsigned int>(child->pid())), 1u);
}

// Matching works by whole path components under the resolved folder. "@/To" must not end Tool,
// Toolbox never dies, and Other/Tool/x survives although it contains a Tool folder. A trailing
// separator or a symlinked folder still reaches nested children. A relative folder ends nothing
// yet reports success, and an empty string is BAD_ARGS.
TEST(TerminateProcessesRunningFromDirectory, KillsInsideTheFolderOnly) {
  struct Case {
    const char* name;
    std::string directory;  // "@" stands for the test folder
    ZRTStatus expected;
    bool tool_killed;
  } cases[] = {
      {"folder", "@/Tool", ZRT_STATUS_SUCCESS, true},
      {"folder with a trailing separator", "@/Tool/", ZRT_STATUS_SUCCESS, true},
      {"folder through a link", "@/link-to-Tool", ZRT_STATUS_SUCCESS, true},
      {"prefix of the folder's name", "@/To", ZRT_STATUS_SUCCESS, false},
      {"nothing runs there", "@/Empty", ZRT_STATUS_SUCCESS, false},
      {"relative folder", "Tool", ZRT_STATUS_SUCCESS, false},
      {"empty", "", ZRT_STATUS_BAD_ARGS, false},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh folder and fresh children, because the killing cases end them.
    TempDir dir;
    auto shallow = StartSleeperAt(dir.Join("Tool/x"));
    auto deep = StartSleeperAt(dir.Join("Tool/deep/er/x"));
    auto sibling = StartSleeperAt(dir.Join("Toolbox/x"));
    auto other = StartSleeperAt(dir.Join("Other/Tool/x"));
    boost::filesystem::create_directory(dir.Join("Empty"));
    boost::filesystem::create_directory_symlink(dir.Join("Tool"), dir.Join("link-to-Tool"));
    std::string directory = c.directory;
    // For example, "@/Tool" becomes the temp path followed by "/Tool"; "Tool" and "" are passed
    // unchanged.
    if (!directory.empty() && directory.front() == '@')
      directory = dir.path() + directory.substr(1);

    EXPECT_EQ(PU::TerminateProcessesRunningFromDirectory(directory, ""), c.expected) << c.name;
    if (c.tool_killed) {
      EXPECT_TRUE(KilledBySigkill(*shallow)) << c.name;
      EXPECT_TRUE(KilledBySigkill(*deep)) << c.name;
    } else {
      EXPECT_TRUE(StillRunning(*shallow)) << c.name;
      EXPECT_TRUE(StillRunning(*deep)) << c.name;
    }
    EXPECT_TRUE(StillRunning(*sibling)) << c.name;
    EXPECT_TRUE(StillRunning(*other)) << c.name;
  }
}

// RunInChildAs runs the lambda in a forked copy switched to kNobody and hands back its int.
// Getting SUCCESS back for the caller's own folder shows the copy was not ended by its own call.
// Every spelling of the root folder must be rejected before anything is signalled.
TEST(TerminateProcessesRunningFromDirectory, NeverTheCallerNorEverything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  // In a copy of this process that runs as nobody, so a fault could only
  // reach that user's processes: neither the folder of the caller's own
  // executable nor the root folder may end the caller.
  const std::string own_folder =
      boost::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  struct Case {
    std::string directory;
    ZRTStatus expected;
  } cases[] = {
      {own_folder, ZRT_STATUS_SUCCESS},
      {"/", ZRT_STATUS_BAD_ARGS},
      {"//", ZRT_STATUS_BAD_ARGS},
      {"/.", ZRT_STATUS_BAD_ARGS},
  };
  for (const Case& c : cases) {
    const int result = QvTest::RunInChildAs(kNobody, [&] {
      return static_cast<int>(PU::TerminateProcessesRunningFromDirectory(c.directory, ""));
    });
    EXPECT_EQ(result, static_cast<int>(c.expected)) << "directory=" << c.directory;
  }
}

// Non-positive pids are BAD_ARGS, since kill would treat them as groups or as every process. A
// reaped pid and an unused pid are FAILED, and only the live child is ended, by SIGKILL. The
// bystander shows that no other process is touched, including by TerminateProcessViaPath, which
// reports NOT_IMPLEMENTED.
TEST(TerminateProcessViaPid, KillsOneLiveProcess) {
  TempDir dir;
  auto child = StartSleeperAt(dir.Join("victim"));
  auto bystander = StartSleeperAt(dir.Join("bystander"));
  auto reaped = StartSleeperAt(dir.Join("reaped"));
  const int reaped_pid = reaped->pid();
  // The reaped case expects FAILED, which relies on resetting the handle leaving no process behind
  // that pid.
  reaped.reset();
  struct Case {
    int pid;
    ZRTStatus expected;
  } cases[] = {
      {0, ZRT_STATUS_BAD_ARGS},        {-1, ZRT_STATUS_BAD_ARGS},
      {INT_MIN, ZRT_STATUS_BAD_ARGS},  {reaped_pid, ZRT_STATUS_FAILED},
      {kUnusedPid, ZRT_STATUS_FAILED}, {child->pid(), ZRT_STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PU::TerminateProcessViaPid(c.pid, ""), c.expected) << "pid=" << c.pid;
  }
  EXPECT_TRUE(KilledBySigkill(*child));
  EXPECT_TRUE(StillRunning(*bystander));
  EXPECT_EQ(PU::TerminateProcessViaPath(dir.Join("bystander"), ""), ZRT_STATUS_NOT_IMPLEMENTED);
  EXPECT_TRUE(StillRunning(*bystander));
}

// Both holders keep "held" open, so both of their executable paths must be appended along with the
// special status. A file nobody holds gives SUCCESS with nothing added. A missing file is caught
// first with a warning, while the Impl form reports that the query failed instead.
TEST_F(ProcessLog, GetPathsOfProcessesUsingFileAtPathNamesTheHoldersOrFails) {
  TempDir dir;
  QvTest::WriteFile(dir.Join("held"), "x");
  QvTest::WriteFile(dir.Join("free"), "x");
  ChildOptions holding;
  // Opening the file as stdin keeps it open in each child for its whole life.
  holding.stdin_path = dir.Join("held");
  auto first = StartSleeperAt(dir.Join("one/holder"), holding);
  auto second = StartSleeperAt(dir.Join("two/holder"), holding);

  struct Case {
    std::string path;
    bool impl_only;
    ZRTStatus expected;
    std::set<std::string> appended;
    const char* warn;
  } cases[] = {
      {dir.Join("held"),
       false,
       PU::kStatusProcessesUseFile,
       {dir.Join("one/holder"), dir.Join("two/holder")},
       nullptr},
      {dir.Join("free"), false, ZRT_STATUS_SUCCESS, {}, nullptr},
      {dir.Join("missing"), false, ZRT_STATUS_INVALID_FILE_PATH, {}, "doesn't exist"},
      // Without the existence check in front, a query that cannot be made is
      // a failure, never "nobody holds it".
      {dir.Join("missing"), true, ZRT_STATUS_FAILED, {}, "Unable to query"},
  };
  for (const Case& c : cases) {
    // Discards lines from earlier cases so the warning check sees only this call.
    TakeLines();
    std::vector<std::string> paths = {"kept"};
    const ZRTStatus status = c.impl_only
                                 ? PU::GetPathsOfProcessesUsingFileAtPathImpl(c.path, paths, "")
                                 : PU::GetPathsOfProcessesUsingFileAtPath(c.path, paths, "");
    EXPECT_EQ(status, c.expected) << "path=" << c.path;
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), "kept") << c.path;
    EXPECT_EQ(std::set<std::string>(paths.begin() + 1, paths.end()), c.appended) << c.path;
    // The size check catches duplicates that comparing as a set would hide.
    EXPECT_EQ(paths.size(), c.appended.size() + 1) << c.path;
    if (c.warn != nullptr) {
      EXPECT_TRUE(HasLine(TakeLines(), LOGLEVEL_WARN, c.warn)) << c.path;
    }
  }
}

// The pid is unsigned, but 0, UINT_MAX and 0x80000001 read as zero or negative when passed on as a
// signed pid, where kill would address groups or every process. All three must give false, as must
// a reaped child.
TEST(IsProcessRunning, LiveProcessesOnlyNeverGroups) {
  TempDir dir;
  auto child = StartSleeperAt(dir.Join("alive"));
  auto reaped = StartSleeperAt(dir.Join("reaped"));
  const unsigned int reaped_pid = static_cast<unsigned int>(reaped->pid());
  reaped.reset();
  struct Case {
    const char* name;
    unsigned int pid;
    bool expected;
  } cases[] = {
      {"this process", static_cast<unsigned int>(getpid()), true},
      {"live child", static_cast<unsigned int>(child->pid()), true},
      {"reaped child", reaped_pid, false},
      {"0, the caller's group", 0u, false},
      {"reads as -1, every process", UINT_MAX, false},
      {"reads as a negative group", 0x80000001u, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PU::IsProcessRunning(c.pid, ""), c.expected) << c.name;
}

// The forked copy runs as kNobody and asks about its root-owned parent. Being denied permission to
// signal still counts as running and leaves the debug line. The lambda returns 0 for success
// because its value comes back as a process result.
TEST_F(ProcessLog, IsProcessRunningSaysTrueForAnotherUsersProcessWithADebugLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const unsigned int parent = static_cast<unsigned int>(getpid());
  const int result = QvTest::RunInChildAs(kNobody, [&] {
    const bool running = PU::IsProcessRunning(parent, "tag");
    return running && HasLine(TakeLines(), LOGLEVEL_DEBUG,
                              "exists but we don't have permission to send signal")
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
}

// ScopedPlatformRoot and Host move the /tmp lock path under a test root. The lock counts only as a
// regular, root-owned file, not a link or fifo, holding nothing but a positive decimal pid,
// optionally followed by a line end, that names a live process. Each refusal that has a debug line
// is checked for it.
TEST_F(ProcessLog, IsJORVInstallerRunningOnlyForATrustedLockFileWithALivePid) {
  QvTest::ScopedPlatformRoot root;
  TempDir dir;
  auto child = StartSleeperAt(dir.Join("installer"));
  const std::string live = std::to_string(child->pid());
  const std::string lock = root.Host("/tmp/QvJORVInstaller.run.lock");
  boost::filesystem::create_directories(root.Host("/tmp"));

  enum class Kind { kNone, kFile, kLink, kFifo };
  struct Case {
    const char* name;
    Kind kind;
    std::string text;
    uid_t owner;
    bool expected;
    const char* debug;
  } cases[] = {
      {"no lock file", Kind::kNone, "", 0, false, nullptr},
      {"live pid", Kind::kFile, live, 0, true, nullptr},
      {"live pid and a line end", Kind::kFile, live + "\n", 0, true, nullptr},
      {"empty", Kind::kFile, "", 0, false, "exists with an empty pid"},
      {"letters", Kind::kFile, "abc", 0, false, "Fail to read process id"},
      {"digits then letters", Kind::kFile, live + "abc", 0, false, "Fail to read process id"},
      {"blank in front", Kind::kFile, " " + live, 0, false, "Fail to read process id"},
      {"zero", Kind::kFile, "0", 0, false, "Fail to read process id"},
      {"negative", Kind::kFile, "-1", 0, false, "Fail to read process id"},
      {"too large", Kind::kFile, "99999999999", 0, false, "Fail to read process id"},
      {"pid of nothing", Kind::kFile, std::to_string(kUnusedPid), 0, false, nullptr},
      {"owned by another user", Kind::kFile, live, kNobody, false, "not a file owned by root"},
      {"a link to a good lock file", Kind::kLink, live, 0, false, nullptr},
      {"a fifo", Kind::kFifo, "", 0, false, nullptr},
  };
  for (const Case& c : cases) {
    // Clearing the lock first keeps one case's file kind from leaking into the next.
    boost::filesystem::remove(lock);
    switch (c.kind) {
      case Kind::kNone:
        break;
      case Kind::kFile:
        QvTest::WriteFile(lock, c.text);
        // Only the foreign-owner case changes ownership; the other files keep the owner the test
        // creates them with.
        if (c.owner != 0 && chown(lock.c_str(), c.owner, c.owner) != 0) {
          ADD_FAILURE() << "chown needs root";
        }
        break;
      case Kind::kLink:
        QvTest::WriteFile(dir.Join("real.lock"), c.text);
        // The target holds a live pid, so the false result shows the link itself is refused rather
        // than followed.
        boost::filesystem::create_symlink(dir.Join("real.lock"), lock);
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
        break;
    }
    TakeLines();
    EXPECT_EQ(PU::IsJORVInstallerRunning("tag"), c.expected) << c.name;
    if (c.debug != nullptr) {
      EXPECT_TRUE(HasLine(TakeLines(), LOGLEVEL_DEBUG, c.debug)) << c.name;
    }
  }
}

TEST(GetEffectiveUserIdForProcess, IdAndNameOfLiveProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start processes of other users";
  TempDir dir;
  // 0755 lets the other users' children pass through the temp folder to reach their executables.
  boost::filesystem::permissions(dir.path(), boost::filesystem::perms(0755));
  ChildOptions as_nobody;
  as_nobody.user = kNobody;
  auto nobody = StartSleeperAt(dir.Join("n/sleeper"), as_nobody);
  // A user id without an entry in the user database.
  ChildOptions as_unknown;
  as_unknown.user = 54321;
  auto unknown = StartSleeperAt(dir.Join("u/sleeper"), as_unknown);

  // The -7 and "unchanged" seeds show that failures leave both outputs alone. A uid with no
  // user-database entry sets the uid but keeps the name unchanged, and pid 0 or an unused pid
  // return false.
  struct Case {
    const char* name;
    int pid;
    bool expected;
    int uid;
    std::string user;
  } cases[] = {
      {"this process", static_cast<int>(getpid()), true, 0, "root"},
      {"child of nobody", nobody->pid(), true, static_cast<int>(kNobody), "nobody"},
      {"user without a name", unknown->pid(), true, 54321, "unchanged"},
      {"no such process", kUnusedPid, false, -7, "unchanged"},
      {"pid 0", 0, false, -7, "unchanged"},
  };
  for (const Case& c : cases) {
    int uid = -7;
    std::string user = "unchanged";
    EXPECT_EQ(PU::GetEffectiveUserIdForProcess(c.pid, uid, user), c.expected) << c.name;
    EXPECT_EQ(uid, c.uid) << c.name;
    EXPECT_EQ(user, c.user) << c.name;
  }
}

}  // namespace
