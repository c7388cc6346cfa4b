/*
 * Tests file operations that walk a path one entry at a time and follow a link only when its owner
 * and the folders around it satisfy an ownership rule. The SharedTree fixture builds a shared
 * folder holding a file, a folder, a fifo, a hard link and symbolic links aimed at an "outside"
 * target. Each test drives the operations over a table of cases, and many end with
 * ExpectTargetUntouched to prove that nothing reached the target through a link. Tests that need
 * entries owned by another user skip unless run as root. Tests that change the umask or the
 * working folder put it back before they return.
 */
#include "platform/no_follow_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using namespace Quoventa::Platform::NoFollowFiles;
using QvTest::ReadFile;
using QvTest::TempDir;
using QvTest::WriteFile;
using Quoventa::Platform::ScopedFd;

// Owner given to planted links and folders to stand for another user; only root can chown to it,
// so every test that uses it first checks geteuid.
constexpr uid_t kNobody = 65534;

// Uses lstat, so a symbolic link reports its own mode, which Linux shows as 0777, not its
// target's. A missing path gives 0, which matches no expected mode. The 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the type bits.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A tree with every kind of entry a shared log folder can hold, including the
// links another user could plant: "target" is the file or folder those links
// aim at, which must never change.
class SharedTree : public ::testing::Test {
 protected:
  // Gtest builds a fresh fixture for each TEST_F, so every test starts from this same tree in its
  // own TempDir. The target is 0600 inside a 0700 folder, and ExpectTargetUntouched checks exactly
  // those modes later.
  void SetUp() override {
    WriteFile(dir_.Join("outside/target"), "precious");
    chmod(dir_.Join("outside/target").c_str(), 0600);
    chmod(dir_.Join("outside").c_str(), 0700);
    WriteFile(dir_.Join("shared/file"), "content");
    chmod(dir_.Join("shared/file").c_str(), 0600);
    mkdir(dir_.Join("shared/folder").c_str(), 0700);
    mkfifo(dir_.Join("shared/fifo").c_str(), 0600);
    // Both links hold absolute paths, so they reach the target wherever they are resolved from;
    // these two stay owned by the user running the test.
    Link(dir_.Join("outside/target"), "shared/file-link");
    Link(dir_.Join("outside"), "shared/folder-link");
    Link(dir_.Join("outside"), "shared/foreign-folder-link");
    // lchown changes the owner of the link itself. Its result is ignored, so a test that is not
    // run as root keeps a link of its own here, and the tests that rely on the foreign owner skip
    // in that case.
    lchown(dir_.Join("shared/foreign-folder-link").c_str(), kNobody, kNobody);
    // A second name for the target's inode raises its link count to 2, which is why both
    // "hard-link" and "folder-link/target" expect two links below.
    if (link(dir_.Join("outside/target").c_str(), dir_.Join("shared/hard-link").c_str()) != 0) {
      ADD_FAILURE() << "hard link";
    }
  }

  // The name is taken relative to the test folder, and the link text is stored exactly as given.
  void Link(const std::string& target, const std::string& name) {
    if (symlink(target.c_str(), dir_.Join(name).c_str()) != 0) ADD_FAILURE() << name;
  }

  // Checks the content and both modes, because an operation that followed a link could change
  // either the file or the folder above it.
  void ExpectTargetUntouched() {
    EXPECT_EQ(ReadFile(dir_.Join("outside/target")), std::optional<std::string>("precious"));
    EXPECT_EQ(ModeOf(dir_.Join("outside/target")), 0600u);
    EXPECT_EQ(ModeOf(dir_.Join("outside")), 0700u);
  }

  std::string P(const std::string& relative) const { return dir_.Join(relative); }

  TempDir dir_;
};

// Inspect reports each entry itself, never what a final link points to. A missing name gives
// kMissing with zero links even below a missing folder, rather than failing. A folder counts 2
// links: its name and its own ".". The last case walks through the test's own link in the middle
// of the path and lands on the target.
TEST_F(SharedTree, InspectSeesEntriesWithoutFollowing) {
  struct Case {
    const char* path;
    EntryKind kind;
    unsigned links;
  } cases[] = {
      {"shared/file", EntryKind::kFile, 1},
      {"shared/hard-link", EntryKind::kFile, 2},
      {"shared/folder", EntryKind::kFolder, 2},
      {"shared/file-link", EntryKind::kLink, 1},
      {"shared/folder-link", EntryKind::kLink, 1},
      {"shared/fifo", EntryKind::kOther, 1},
      {"shared/missing", EntryKind::kMissing, 0},
      {"shared/missing/deeper", EntryKind::kMissing, 0},
      {"shared/folder-link/target", EntryKind::kFile, 2},
  };
  for (const Case& c : cases) {
    Entry entry;
    std::error_code error;
    // ASSERT stops the test at the first case Inspect refuses, because the entry's fields would
    // mean nothing after a refusal.
    ASSERT_TRUE(Inspect(P(c.path), entry, error)) << "path=" << c.path << " " << error.message();
    EXPECT_EQ(entry.kind, c.kind) << "path=" << c.path;
    EXPECT_EQ(entry.link_count, c.links) << "path=" << c.path;
  }
}

// The link owned by kNobody sits in the shared folder, so every call that has to pass through it
// is refused with EPERM.
TEST_F(SharedTree, WalkFollowsOnlyLinksOfRootOrOurselves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  Entry entry;
  std::error_code error;
  EXPECT_FALSE(Inspect(P("shared/foreign-folder-link/target"), entry, error));
  EXPECT_EQ(error, std::errc::operation_not_permitted);

  bool created = false;
  // Cleared so that the next check sees only what CreateFolders sets.
  error.clear();
  EXPECT_FALSE(CreateFolders(P("shared/foreign-folder-link/new/deeper"), created, error));
  EXPECT_EQ(error, std::errc::operation_not_permitted);
  EXPECT_FALSE(created);
  // "outside/new" must not exist: CreateFolders refused before making anything through the link,
  // not after making part of the path.
  EXPECT_NE(access(P("outside/new").c_str(), F_OK), 0);

  std::string reason;
  EXPECT_FALSE(IsSafeToOpenByName(P("shared/foreign-folder-link/log"), reason));
  // The refusal comes with a readable reason, and the check looks for that phrase.
  EXPECT_NE(reason.find("link that another user may have placed"), std::string::npos) << reason;
  ExpectTargetUntouched();
}

// Under umask 0022, new folders are expected to be 0755. Cases run in order: the second
// "shared/a/b/c" depends on the first having created it, and it succeeds with created false.
// Passing through the test's own link is allowed, while a path below a plain file fails.
TEST_F(SharedTree, CreateFoldersMakesTheMissingOnes) {
  const mode_t old_mask = umask(0022);
  struct Case {
    const char* path;
    bool ok;
    bool created;
  } cases[] = {
      {"shared/a/b/c", true, true},
      {"shared/a/b/c", true, false},
      {"shared/folder", true, false},
      {"shared/folder-link/made-through-own-link", true, true},
      {"shared/file/below-a-file", false, false},
  };
  for (const Case& c : cases) {
    bool created = false;
    std::error_code error;
    EXPECT_EQ(CreateFolders(P(c.path), created, error), c.ok) << "path=" << c.path;
    EXPECT_EQ(created, c.created) << "path=" << c.path;
    // Only the last folder of the path is checked; the ones made above it are not.
    if (c.created) {
      EXPECT_EQ(ModeOf(P(c.path)), 0755u) << "path=" << c.path;
    }
  }
  // The loop uses only EXPECT, so this restore is always reached.
  umask(old_mask);
}

// kExclusive refuses any existing name, including a link, with EEXIST. kEmptyExisting truncates
// only a plain file that has a single link. It refuses a symbolic link with ELOOP, a hard-linked
// file with EMLINK and a fifo with ENXIO. A missing parent folder gives ENOENT.
TEST_F(SharedTree, CreateEmptyFileNeverWritesThroughALink) {
  const mode_t old_mask = umask(0022);
  struct Case {
    const char* path;
    CreateMode mode;
    std::errc error;  // std::errc() for success
    const char* contents;
  } cases[] = {
      {"shared/new", CreateMode::kExclusive, std::errc(), ""},
      {"shared/file", CreateMode::kExclusive, std::errc::file_exists, "content"},
      {"shared/file", CreateMode::kEmptyExisting, std::errc(), ""},
      {"shared/file-link", CreateMode::kEmptyExisting, std::errc::too_many_symbolic_link_levels,
       nullptr},
      {"shared/file-link", CreateMode::kExclusive, std::errc::file_exists, nullptr},
      {"shared/hard-link", CreateMode::kEmptyExisting, std::errc::too_many_links, "precious"},
      {"shared/fifo", CreateMode::kEmptyExisting, std::errc::no_such_device_or_address, nullptr},
      {"shared/missing/new", CreateMode::kExclusive, std::errc::no_such_file_or_directory, nullptr},
  };
  for (const Case& c : cases) {
    std::error_code error;
    const bool ok = CreateEmptyFile(P(c.path), c.mode, error);
    // A case expects success exactly when its error is std::errc(), whose value is 0.
    EXPECT_EQ(ok, c.error == std::errc()) << "path=" << c.path;
    if (!ok) {
      EXPECT_EQ(error, c.error) << "path=" << c.path << " " << error.message();
    }
    // A nullptr content skips the read: reading the link would follow it to the target, which
    // ExpectTargetUntouched checks instead, and opening the fifo to read it would block until some
    // writer appeared.
    if (c.contents != nullptr) {
      EXPECT_EQ(ReadFile(P(c.path)), std::optional<std::string>(c.contents)) << "path=" << c.path;
    }
  }
  // A new file gets 0666 less the 0022 mask, which gives 0644.
  EXPECT_EQ(ModeOf(P("shared/new")), 0644u);
  umask(old_mask);
  ExpectTargetUntouched();
}

// SetFolderMode sets the whole mode. AddFileModeBits adds bits, so 0600 plus 0666 gives 0666.
// Cases share entries in order: the not_a_directory case expects the 0666 left by the second case,
// and the invalid_argument case on the folder expects the 01777 left by the first. Refused links
// keep their own 0777, and the hard link keeps 0600, which is also the target's mode.
TEST_F(SharedTree, ModesChangeOnlyThroughTheEntryItself) {
  struct Case {
    const char* path;
    bool folder;  // SetFolderMode(01777) or AddFileModeBits(0666)
    std::errc error;
    unsigned mode_after;
  } cases[] = {
      {"shared/folder", true, std::errc(), 01777},
      {"shared/file", false, std::errc(), 0666},
      {"shared/folder-link", true, std::errc::too_many_symbolic_link_levels, 0777},
      {"shared/file-link", false, std::errc::too_many_symbolic_link_levels, 0777},
      {"shared/hard-link", false, std::errc::too_many_links, 0600},
      {"shared/file", true, std::errc::not_a_directory, 0666},
      {"shared/folder", false, std::errc::invalid_argument, 01777},
      {"shared/fifo", false, std::errc::invalid_argument, 0600},
  };
  for (const Case& c : cases) {
    std::error_code error;
    // The same requested bits go to both calls; only the kind of entry decides the outcome.
    const bool ok =
        c.folder ? SetFolderMode(P(c.path), 01777, error) : AddFileModeBits(P(c.path), 0666, error);
    EXPECT_EQ(ok, c.error == std::errc()) << "path=" << c.path;
    if (!ok) {
      EXPECT_EQ(error, c.error) << "path=" << c.path << " " << error.message();
    }
    EXPECT_EQ(ModeOf(P(c.path)), c.mode_after) << "path=" << c.path;
  }
  ExpectTargetUntouched();
}

// A name counts as safe when it is a plain file with one link, or when nothing is there yet, even
// below a missing folder or past the test's own link. Links, hard-linked files, fifos and folders
// are not.
TEST_F(SharedTree, SafeToOpenByNameOnlyForPlainFiles) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"shared/file", true},           {"shared/missing", true},
      {"shared/missing/deeper", true}, {"shared/folder-link/new", true},
      {"shared/file-link", false},     {"shared/hard-link", false},
      {"shared/fifo", false},          {"shared/folder", false},
  };
  for (const Case& c : cases) {
    std::string reason = "unchanged";
    EXPECT_EQ(IsSafeToOpenByName(P(c.path), reason), c.safe) << "path=" << c.path;
    // On success the reason must stay as the caller left it; it is filled only on refusal.
    if (c.safe) {
      EXPECT_EQ(reason, "unchanged") << "path=" << c.path;
    }
  }
}

// Root's own links are followed only where no other user could have put them
// or moved them: root makes such links itself (a copy recreates a user's link
// as root's, in the user's folder), and the user may then move them anywhere
// in its folder, with a folder of root's around them or not.
TEST(NoFollowWalk, FollowsALinkOnlyWhereNoOtherUserCouldHavePutIt) {
  // Each case builds the folders above a link and checks three walkers together: OpenFolder on the
  // link, Inspect through it and ReachParent following it. By the cases, a link is followed only
  // when root owns it and each listed folder is root's and not writable by group or others, unless
  // it carries the sticky bit.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
  const struct Case {
    const char* name;
    // The folders above the link, outermost first: mode, and owner nobody or root.
    std::vector<std::pair<unsigned, bool>> folders;
    bool nobodys_link;
    bool followed;
  } cases[] = {
      {"root's link in a folder only root may enter", {{0700, false}}, false, true},
      {"root's link in a sticky folder of root's", {{01777, false}}, false, true},
      {"root's link in root's folder that nobody may only search", {{0711, false}}, false, true},
      {"nobody's link in a folder only root may enter", {{0700, false}}, true, false},
      {"root's link in nobody's folder", {{0755, true}}, false, false},
      {"root's link in root's folder inside nobody's", {{0755, true}, {0755, false}}, false, false},
      {"root's link in a folder its group may write", {{0775, false}}, false, false},
      {"root's link in a folder every user may write", {{0777, false}}, false, false},
      {"root's link in a sticky folder of nobody's", {{01777, true}}, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The test folder is root's and open to none but root for writing, so only the folders a case
    // lists can allow another user in. The target folder's 0700 keeps the target root's alone.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    WriteFile(dir.Join("target/file"), "root only");
    ASSERT_EQ(chmod(dir.Join("target").c_str(), 0700), 0);
    std::string folder = dir.path();
    // Nested "f", "f/f", and so on, outermost first. Each folder is made 0700 and then chmod sets
    // its exact mode, so the umask cannot strip bits such as the sticky bit or group write.
    for (const auto& [mode, nobodys] : c.folders) {
      folder += "/f";
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(chmod(folder.c_str(), mode), 0);
      if (nobodys) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
      }
    }
    const std::string link = folder + "/link";
    ASSERT_EQ(symlink(dir.Join("target").c_str(), link.c_str()), 0);
    if (c.nobodys_link) {
      ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
    }

    std::error_code error;
    const ScopedFd reached = OpenFolder(link, error);
    EXPECT_EQ(reached.valid(), c.followed) << c.name;
    if (!c.followed) {
      EXPECT_EQ(error, std::errc::operation_not_permitted) << c.name;
    }
    Entry entry;
    error.clear();
    EXPECT_EQ(Inspect(link + "/file", entry, error), c.followed) << c.name;
    std::string leaf;
    error.clear();
    // Following the last link, ReachParent returns the folder that holds the link's target and
    // names that target, "target", as the leaf.
    const ScopedFd parent = ReachParent(link, true, leaf, error);
    EXPECT_EQ(parent.valid(), c.followed) << c.name << " " << error.message();
    if (c.followed) {
      EXPECT_EQ(leaf, "target") << c.name;
    }
  }
}

// A link at the end is followed by the same rule when the caller asks for it,
// and its target is walked like any path.
TEST(NoFollowWalk, ReachParentFollowsALastLinkByTheRule) {
  // A relative link is read against its own folder, and an absolute one from "/"; both reach
  // "own/real". Without following, the leaf is the link's own name and no rule applies, so even
  // the link in the folder owned by kNobody is allowed. Following that same link is refused.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir.Join("own/real"), "ours");
  ASSERT_EQ(symlink("real", dir.Join("own/relative").c_str()), 0);
  ASSERT_EQ(symlink(dir.Join("own/real").c_str(), dir.Join("own/absolute").c_str()), 0);
  ASSERT_EQ(mkdir(dir.Join("theirs").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.Join("theirs").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink(dir.Join("own/real").c_str(), dir.Join("theirs/roots").c_str()), 0);
  const struct Case {
    const char* path;
    bool follow;
    const char* leaf;  // nullptr: refused with EPERM
  } cases[] = {
      {"own/relative", true, "real"},
      {"own/absolute", true, "real"},
      {"own/relative", false, "relative"},
      {"theirs/roots", false, "roots"},
      {"theirs/roots", true, nullptr},
  };
  for (const Case& c : cases) {
    std::string leaf;
    std::error_code error;
    const ScopedFd folder = ReachParent(dir.Join(c.path), c.follow, leaf, error);
    if (c.leaf == nullptr) {
      EXPECT_FALSE(folder.valid()) << c.path;
      EXPECT_EQ(error, std::errc::operation_not_permitted) << c.path;
      continue;
    }
    ASSERT_TRUE(folder.valid()) << c.path << " " << error.message();
    EXPECT_EQ(leaf, c.leaf) << c.path;
  }
}

// A relative path lies below the working folder and every folder above it:
// they count for the rule as much as the folders the path names.
TEST(NoFollowWalk, RelativePathsCountTheFoldersAboveTheWorkingFolder) {
  // The walk of a relative path starts from the working folder, so the folder owned by kNobody
  // above "theirs/roots" forbids following "link" there, while the same link under "own" is
  // followed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir.Join("target/file"), "root only");
  for (const char* folder : {"theirs", "theirs/roots", "own"}) {
    ASSERT_EQ(mkdir(dir.Join(folder).c_str(), 0755), 0);
  }
  ASSERT_EQ(chown(dir.Join("theirs").c_str(), kNobody, kNobody), 0);
  for (const char* link : {"theirs/roots/link", "own/link"}) {
    ASSERT_EQ(symlink(dir.Join("target").c_str(), dir.Join(link).c_str()), 0);
  }
  const struct Case {
    const char* working_folder;
    bool followed;
  } cases[] = {{"own", true}, {"theirs/roots", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(chdir(dir.Join(c.working_folder).c_str()), 0);
    std::error_code error;
    EXPECT_EQ(OpenFolder("link", error).valid(), c.followed) << c.working_folder;
  }
  // Moves out before the TempDir is removed, so no later test runs from inside a deleted folder.
  ASSERT_EQ(chdir("/"), 0);
}

// Passing through a folder needs the right to search it, not to read it, as
// for a path the kernel resolves: a user works in its own folder below one of
// root's that it may only search.
TEST(NoFollowWalk, PassesFoldersThatMayOnlyBeSearched) {
  // The test folder is 0711, so kNobody may search it but not list it. The child runs as kNobody
  // and exits 0 only if both calls succeed and folders were made; CreateFolders runs only after
  // CreateEmptyFile succeeded.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(mkdir(dir.Join("theirs").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.Join("theirs").c_str(), kNobody, kNobody), 0);
  const int status = QvTest::RunInChildAs(kNobody, [&] {
    std::error_code error;
    bool created = false;
    return CreateEmptyFile(dir.Join("theirs/file"), CreateMode::kExclusive, error) &&
                   CreateFolders(dir.Join("theirs/a/b"), created, error) && created
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  // The parent, still root, confirms that the child's file exists and is empty.
  EXPECT_EQ(ReadFile(dir.Join("theirs/file")), std::optional<std::string>(""));
}

}  // namespace
