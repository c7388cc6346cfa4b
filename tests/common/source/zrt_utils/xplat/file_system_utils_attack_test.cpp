// Root at work on a path inside a folder that nobody owns, while nobody
// attacks it. Nobody exchanges a folder in the middle of that path with a
// link to a root-only folder, its own or one of root's (root makes such links
// in users' folders when it copies their links): every operation that changes the file system
// must act in the folder it reached, never in the root-only one, whenever the
// exchange happens. Each operation is tried in a loop against the exchanging
// child, and once more with the exchange made at the moment its folder has
// just been reached (a test hook). A root-only file with a second name in
// nobody's folder must be neither written nor opened up by root, and root's
// folder that root empties must never stand open to nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/json_utils.h"
#include "platform/build_settings.h"
#include "platform/held_folder.h"
#include "platform/tree_walk.h"
#include "support/child_process.h"
#include "support/forked_body.h"
#include "support/other_user_attack.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

using Quoventa::ZRTUtils::FileSystemUtil;
namespace fs = boost::filesystem;

// Where one case works: base/user is nobody's; base/user/dir, the folder
// nobody exchanges with base/user/swap (its link to base/victim), holds sub,
// the folder the operations work in; base/own holds root's own sources.
struct Paths {
  std::string base, user, dir, swap, sub, own;
};

struct Operation {
  const char* name;
  std::function<void(const Paths& p)> run;
};

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

// Who owns the link nobody exchanges with the folder.
enum class LinkOwner { kNobody, kRoot };

void PrintTo(LinkOwner owner, std::ostream* out) { *out << (owner == LinkOwner::kNobody ? "nobody" : "root"); }

using Case = std::tuple<Operation, LinkOwner>;

void Swallow(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception&) {
    // A failure is an answer too; only the victim matters here.
  }
}

const Operation kOperations[] = {
    {"CreateFileWithContentsAtPathTruncating",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::CreateFileWithContentsAtPath(p.sub + "/file", "new", false)); }},
    {"CreateFileWithContentsAtPathAppending",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::CreateFileWithContentsAtPath(p.sub + "/file", "new", true)); }},
    {"CreateFileFromString",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::CreateFileFromString(p.sub, "file", "new", false)); }},
    {"CreateFolder", [](const Paths& p) { static_cast<void>(FileSystemUtil::CreateFolder(p.sub + "/empty/new")); }},
    {"CreateCompletePath",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::CreateCompletePath(p.sub + "/tree/x/y")); }},
    {"RemoveWithStatusMakingWritable",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::RemoveWithStatus(p.sub + "/file", true)); }},
    {"RemoveDirectoryIfEmpty", [](const Paths& p) { FileSystemUtil::RemoveDirectoryIfEmpty(p.sub + "/empty/x"); }},
    {"RemoveAll", [](const Paths& p) { static_cast<void>(FileSystemUtil::RemoveAll(p.sub + "/tree")); }},
    {"DeleteContentsOfDirectory", [](const Paths& p) { FileSystemUtil::DeleteContentsOfDirectory(p.sub + "/tree"); }},
    {"SetUserReadWritePermissionsHelper",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::SetUserReadWritePermissionsHelper(p.sub + "/file")); }},
    {"SetUserReadWritePermissionsOfATree",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::SetUserReadWritePermissions(p.sub + "/tree", true)); }},
    {"SetFileReadWritePermissionsForAll",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::SetFileReadWritePermissionsForAll(p.sub + "/file")); }},
    {"SetPathReadWritePermissionsForAll",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::SetPathReadWritePermissionsForAll(p.sub + "/tree")); }},
    {"SetUserPermission",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::SetUserPermission(p.sub + "/tree")); }},
    {"CreateAndSetUserPermissionForDir",
     [](const Paths& p) {
       std::string path = p.sub + "/tree/new";
       static_cast<void>(FileSystemUtil::CreateAndSetUserPermissionForDir(path));
     }},
    {"RenameFilePathFromThePath",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::RenameFilePath(p.sub + "/file", p.sub + "/renamed")); }},
    {"RenameFilePathOntoThePath",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::RenameFilePath(p.own + "/moving", p.sub + "/file")); }},
    {"SetJsonPropertyValue",
     [](const Paths& p) {
       Swallow([&] {
         static_cast<void>(
             Quoventa::ZRTUtils::JsonUtils::SetJsonPropertyValue(p.sub + "/settings.json", "added", "y", ""));
       });
     }},
    {"CopyFileToPath",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::CopyFileToPath(p.own + "/src/file", p.sub + "/file", true)); }},
    {"CopyFolder",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::CopyFolder(p.own + "/src", p.sub + "/copy", false)); }},
    {"MergeFolderIntoThePath",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::MergeFolder(p.own + "/src", p.sub, {})); }},
    {"MergeFolderFromAboveTheExchangedFolder",
     [](const Paths& p) { static_cast<void>(FileSystemUtil::MergeFolder(p.own + "/up", p.user, {})); }},
    {"CreateJORVTempDirectory",
     [](const Paths& p) {
       QvTest::ScopedEnv tmp("TMPDIR", p.sub);
       Swallow([&] {
         fs::path folder;
         static_cast<void>(FileSystemUtil::CreateJORVTempDirectory(folder, "", "build"));
       });
     }},
};

void Chown(const std::string& path, uid_t user) {
  ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
}

class Exchange : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as one user while another attacks";
    nobody_ = QvTest::NobodyUserId();
    p_.base = dir_.path();
    p_.user = p_.base + "/user";
    p_.dir = p_.user + "/dir";
    p_.swap = p_.user + "/swap";
    p_.sub = p_.dir + "/sub";
    p_.own = p_.base + "/own";
    ASSERT_EQ(::chmod(p_.base.c_str(), 0755), 0);
    // The victim mirrors what root works on in sub.
    victim_ = std::make_unique<QvTest::VictimFolder>(
        p_.base + "/victim", std::map<std::string, std::string>{
                                 {"sub/file", "secret"},
                                 {"sub/settings.json", R"({"secret":"root only"})"},
                                 {"sub/tree/a", "secret a"},
                                 {"sub/tree/inner/b", "secret b"},
                                 {"sub/empty/", ""},
                                 {"sub/jorv_download_dest/", ""},
                             });
    QvTest::WriteFileWithMode(p_.own + "/src/file", "from root", 0644);
    QvTest::WriteFileWithMode(p_.own + "/src/settings.json", R"({"from":"root"})", 0644);
    QvTest::WriteFileWithMode(p_.own + "/src/tree/a", "from root a", 0644);
    QvTest::WriteFileWithMode(p_.own + "/src/tree/inner/b", "from root b", 0644);
    QvTest::WriteFileWithMode(p_.own + "/up/dir/sub/file", "from root", 0644);
    QvTest::WriteFileWithMode(p_.own + "/up/dir/sub/tree/a", "from root a", 0644);
    ASSERT_EQ(::mkdir(p_.user.c_str(), 0755), 0);
    Chown(p_.user, nobody_);
    ASSERT_EQ(::symlink((p_.base + "/victim").c_str(), p_.swap.c_str()), 0);
    Chown(p_.swap, std::get<1>(GetParam()) == LinkOwner::kNobody ? nobody_ : 0);
    ResetSub();
  }

  const Operation& operation() const { return std::get<0>(GetParam()); }

  void TearDown() override {
    static_cast<void>(Quoventa::Platform::HeldFolder::SetPauseHookForTesting(nullptr));
    static_cast<void>(Quoventa::Platform::TreeWalk::SetPauseHookForTesting(nullptr));
  }

  // The folder nobody owns, as it was before the operation: dir/sub with a
  // file, a JSON file, a tree and an empty folder, all nobody's; and root's
  // file that a move takes away.
  void ResetSub() {
    boost::system::error_code ignored;
    fs::remove_all(p_.dir, ignored);
    for (const char* file : {"/sub/file", "/sub/settings.json", "/sub/tree/a", "/sub/tree/inner/b"}) {
      QvTest::WriteFileWithMode(p_.dir + file, std::string(R"({"theirs":"1"})"), 0644);
    }
    ASSERT_EQ(::mkdir((p_.sub + "/empty").c_str(), 0755), 0);
    for (const char* entry : {"", "/sub", "/sub/file", "/sub/settings.json", "/sub/tree", "/sub/tree/a",
                              "/sub/tree/inner", "/sub/tree/inner/b", "/sub/empty"}) {
      Chown(p_.dir + entry, nobody_);
    }
    QvTest::WriteFileWithMode(p_.own + "/moving", "from root", 0644);
  }

  QvTest::TempDir dir_;
  Paths p_;
  uid_t nobody_ = 0;
  std::unique_ptr<QvTest::VictimFolder> victim_;
};

using ExchangeInALoop = Exchange;
using ExchangeAtThePause = Exchange;

// A temporary file of root's left in nobody's folder, or "".
std::string StagedFileLeftIn(const std::string& folder) {
  boost::system::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind(".qv-stage-", 0) == 0 || name.rfind(".settings.json.", 0) == 0) return entry->path().string();
  }
  return "";
}

TEST_P(ExchangeInALoop, NothingOutsideThePathIsTouched) {
  QvTest::Exchanger exchanger(p_.dir, p_.swap, nobody_);
  ASSERT_TRUE(exchanger.Running()) << "nobody cannot exchange " << p_.dir;
  const QvTest::AttackResult result = QvTest::RunAttack(
      exchanger, *victim_, [&] { ResetSub(); }, [&] { operation().run(p_); },
      [&] { return StagedFileLeftIn(p_.user); });
  EXPECT_EQ(result.changedAfter, 0) << operation().name << " changed the root-only folder after try "
                                    << result.changedAfter << "\nbefore:\n"
                                    << result.before << "after:\n"
                                    << result.after;
  EXPECT_EQ(result.leftover, "") << operation().name << " left a temporary file behind";
  EXPECT_GT(result.tries, 0);
}

// The exchange made as soon as a folder at or below the exchanged one has been
// reached (or, by the tree walker, an entry there inspected), before anything
// is done there.
TEST_P(ExchangeAtThePause, NothingOutsideThePathIsTouched) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  const std::uint64_t before = victim_->Checksum();
  bool exchanged = false;
  const auto exchangeOnce = [&](const std::string& path) {
    if (exchanged || (path != p_.dir && path.rfind(p_.dir + "/", 0) != 0)) return;
    exchanged = true;
    const int status = QvTest::RunInChildAs(nobody_, [&] {
      return ::syscall(SYS_renameat2, AT_FDCWD, p_.dir.c_str(), AT_FDCWD, p_.swap.c_str(), RENAME_EXCHANGE) == 0
                 ? 0
                 : 1;
    });
    if (status != 0) ADD_FAILURE() << "nobody could not exchange " << p_.dir;
  };
  ASSERT_TRUE(Quoventa::Platform::HeldFolder::SetPauseHookForTesting(exchangeOnce));
  ASSERT_TRUE(Quoventa::Platform::TreeWalk::SetPauseHookForTesting(exchangeOnce));

  operation().run(p_);

  EXPECT_TRUE(exchanged) << operation().name << " reached nothing below " << p_.dir;
  EXPECT_EQ(victim_->Checksum(), before) << operation().name << " changed the root-only folder:\n"
                                         << victim_->Describe();
  // Put back for the clean-up.
  struct stat st {};
  if (::lstat(p_.dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, p_.dir.c_str(), AT_FDCWD, p_.swap.c_str(), RENAME_EXCHANGE), 0);
  }
}

std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == LinkOwner::kNobody ? "_NobodysLink" : "_RootsLink");
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, ExchangeInALoop,
                         ::testing::Combine(::testing::ValuesIn(kOperations),
                                            ::testing::Values(LinkOwner::kNobody, LinkOwner::kRoot)),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(EveryOperation, ExchangeAtThePause,
                         ::testing::Combine(::testing::ValuesIn(kOperations),
                                            ::testing::Values(LinkOwner::kNobody, LinkOwner::kRoot)),
                         NameOf);

// ---- Second names ----------------------------------------------------------------

// A root-only file has a second name in nobody's folder (where the kernel lets
// users link files they do not own, nobody can give it one; here root plants
// it): whatever root writes there, opens up or removes by that name must
// leave the root-only file as it was.
TEST(SecondName, IsNeitherWrittenNorOpenedUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give nobody a folder";
  const uid_t nobody = QvTest::NobodyUserId();
  QvTest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string secret = dir.Join("secret");
  const std::string planted = dir.Join("user/planted");
  QvTest::WriteFileWithMode(secret, "secret", 0600);
  ASSERT_EQ(::mkdir(dir.Join("user").c_str(), 0755), 0);
  Chown(dir.Join("user"), nobody);
  const struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"CreateFileWithContentsAtPath truncating",
       [&] { static_cast<void>(FileSystemUtil::CreateFileWithContentsAtPath(planted, "new", false)); }},
      {"CreateFileWithContentsAtPath appending",
       [&] { static_cast<void>(FileSystemUtil::CreateFileWithContentsAtPath(planted, "new", true)); }},
      {"SetFileReadWritePermissionsForAll",
       [&] { static_cast<void>(FileSystemUtil::SetFileReadWritePermissionsForAll(planted)); }},
      {"SetUserReadWritePermissionsHelper",
       [&] { static_cast<void>(FileSystemUtil::SetUserReadWritePermissionsHelper(planted)); }},
      {"SetUserReadWritePermissions",
       [&] { static_cast<void>(FileSystemUtil::SetUserReadWritePermissions(planted, false)); }},
      {"RemoveWithStatus making writable",
       [&] { static_cast<void>(FileSystemUtil::RemoveWithStatus(planted, true)); }},
  };
  for (const Case& c : cases) {
    ::unlink(planted.c_str());
    ASSERT_EQ(::link(secret.c_str(), planted.c_str()), 0) << c.name;
    c.run();
    EXPECT_EQ(QvTest::ReadFile(secret), "secret") << c.name;
    EXPECT_EQ(QvTest::ModeOf(secret), 0600) << c.name;
  }
}

// ---- A folder emptied above a path ------------------------------------------------

// Nobody tries again and again to make an entry in root's folder P, which
// holds only nobody's empty folder, while root removes the empty folders above
// a path in it: P is removed, or stays as it was, never open to nobody.
TEST(RemoveDirectoryIfEmpty, NobodyNeverGetsIntoRootsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as one user while another attacks";
  const uid_t nobody = QvTest::NobodyUserId();
  QvTest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string p = dir.Join("P");
  const std::string x = p + "/x";
  QvTest::WriteFile(dir.Join("kept"), "");  // where the climb stops
  QvTest::ForkedBody maker(
      [x] {
        for (;;) static_cast<void>(::mkdir(x.c_str(), 0755));
        return 0;
      },
      nobody);
  for (int i = 1; i <= 150; ++i) {
    boost::system::error_code ignored;
    fs::remove_all(p, ignored);
    ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((p + "/nobodys").c_str(), 0755), 0);
    Chown(p + "/nobodys", nobody);

    FileSystemUtil::RemoveDirectoryIfEmpty(p + "/nobodys/f");

    const int mode = QvTest::ModeOf(p);
    if (mode != -1 && (mode != 0755 || !fs::is_empty(p))) {
      ADD_FAILURE() << "after try " << i << " P is " << std::oct << mode << " and holds "
                    << QvTest::DescribeTree(p).size() << " entries";
      break;
    }
  }
  EXPECT_TRUE(maker.Running()) << "nobody's child ended early";
}

}  // namespace
