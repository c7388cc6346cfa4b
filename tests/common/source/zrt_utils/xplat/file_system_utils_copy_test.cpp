/*
 * Tests the copy, merge, rename, listing and clean-up calls of FileSystemUtil against real
 * folders, checking both the returned status and what is left on disk. Most tests are tables of
 * cases. Each case gets its own folder holding the fixture tree under "src", may add entries of
 * its own, and then takes a DescribeTree snapshot. It runs one call and compares the whole folder
 * with what the case's `after` function derives from that snapshot, so any stray or missing entry
 * fails the case. Other tests use pause hooks to change the tree while a walk is under way. Some
 * run the call in a child process that has switched to another user or has tight descriptor,
 * memory and time limits.
 */
#include "common/source/zrt_utils/xplat/file_system_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/build_settings.h"
#include "platform/held_folder.h"
#include "platform/tree_walk.h"
#include "support/child_process.h"
#include "support/deep_tree.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using Quoventa::ZRTUtils::FileSystemUtil;
using QvTest::DescribeTree;
using QvTest::Placed;
using QvTest::Subtree;
using QvTest::Tree;
using QvTest::Without;

// Each case works in a fresh folder whose "src" holds the fixture tree.
class TreeCase : public QvTest::FileSystemTest {
 protected:
  // Uses the case name as the folder name, so every case in a table starts from an untouched
  // fixture tree and cannot see entries left by an earlier case. Returns the case's folder, not
  // its "src".
  std::string Fresh(const std::string& name) {
    const std::string root = dir_.Join(name);
    QvTest::BuildTree(root + "/src");
    return root;
  }


  // Holds every case's folder; tests that drop to another user change this folder's own mode so
  // that user can reach the trees below it.
  QvTest::TempDir dir_;
};

// What a copy of the fixture tree looks like: everything but the FIFO.
Tree CopyOfSource(const Tree& before) { return Without(Subtree(before, "src"), "pipe"); }

// Used as a case's `after` when the call must leave the case's folder exactly as the snapshot
// found it, including on refusals and failures.
Tree Unchanged(Tree before) { return before; }

// `tree` with one entry set.
Tree With(Tree tree, const std::string& path, const std::string& entry) {
  // Assignment through operator[] adds the entry or replaces an existing one; since `tree` is
  // taken by value, the caller's snapshot is not altered.
  tree[path] = entry;
  return tree;
}

// A failed ASSERT here returns only from this helper, so a case's prepare step carries on and the
// failure shows up in that case's later checks.
void MakeLink(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// A name longer than any file system takes (255 bytes).
const std::string kNameTooLong(300, 'n');

using CopyFolderTest = TreeCase;

// Each case joins its source and destination to its own folder. `prepare` runs before the
// snapshot, so what it makes is part of `before`. The status is compared as an int, and the case
// that expects 452 is the refusal whose log line RefusalsAreLogged shows.
TEST_F(CopyFolderTest, Cases) {
  struct Case {
    const char* name;
    const char* source;       // relative to the case's folder
    const char* destination;  // relative to the case's folder
    bool overwrite;
    std::function<void(const std::string& root)> prepare;
    int expected;
    std::function<Tree(const Tree& before)> after;  // the case's whole folder afterwards
  } cases[] = {
      {"tree into a missing folder", "src", "dst", false, nullptr, 0,
       [](const Tree& before) {
         // The destination did not exist, so the new folder's own entry is expected to be
         // described like "src", not just its contents.
         Tree after = Placed(before, "dst", CopyOfSource(before));
         after["dst"] = before.at("src");
         return after;
       }},
      {"onto a folder, no overwrite", "src", "dst", false,
       [](const std::string& root) { QvTest::WriteFile(root + "/dst/old.txt", "old"); }, 452, Unchanged},
      {"onto a folder, overwrite: the old folder goes first", "src", "dst", true,
       [](const std::string& root) { QvTest::WriteFile(root + "/dst/old.txt", "old"); }, 0,
       [](const Tree& before) {
         // With overwrite the old "dst" goes whole, so old.txt is absent. The folder's own entry
         // is still expected to match the old "dst", unlike the missing-folder case above, where
         // it takes src's.
         Tree after = Placed(Without(before, "dst"), "dst", CopyOfSource(before));
         after["dst"] = before.at("dst");
         return after;
       }},
      {"onto a link to a folder, overwrite: the link goes, its target stays", "src", "dst", true,
       [](const std::string& root) {
         QvTest::WriteFile(root + "/outside/keep.txt", "keep");
         MakeLink("outside", root + "/dst");
       },
       0,
       [](const Tree& before) {
         // The link at "dst" is replaced by a real folder described like "src". "outside" and
         // keep.txt come from `before`, which shows the link's target was neither followed nor
         // emptied.
         Tree after = Placed(Without(before, "dst"), "dst", CopyOfSource(before));
         after["dst"] = before.at("src");
         return after;
       }},
      {"the same folder", "src", "src", true, nullptr, 0, Unchanged},
      {"the same folder by another name", "src", "src/nested/..", true, nullptr, 0, Unchanged},
      {"into its own sub-folder", "src", "src/nested/copy", false, nullptr, 2, Unchanged},
      {"into itself through a link", "src", "door/copy", false,
       [](const std::string& root) { MakeLink("src/nested", root + "/door"); }, 2, Unchanged},
      {"over a folder that holds the source", "src/nested", "src", true, nullptr, 2, Unchanged},
      {"a missing source", "nothing", "dst", true, nullptr, 5, Unchanged},
      {"a file over a file, no overwrite: still replaced", "src/run.sh", "dst.sh", false,
       [](const std::string& root) { QvTest::WriteFile(root + "/dst.sh", "old"); }, 0,
       [](const Tree& before) { return With(before, "dst.sh", before.at("src/run.sh")); }},
      {"a file into missing folders", "src/a.txt", "x/y/a.txt", false, nullptr, 0,
       [](const Tree& before) {
         // Missing parents are created, and both x and x/y are expected to be described like "src"
         // in the fixture tree.
         Tree after = before;
         after["x"] = after["x/y"] = before.at("src");
         after["x/y/a.txt"] = before.at("src/a.txt");
         return after;
       }},
      {"a FIFO is not copied", "src/pipe", "p", false, nullptr, 0, Unchanged},
      {"a tree to a name too long: the copy's own failure", "src", kNameTooLong.c_str(), false, nullptr, 451,
       Unchanged},
      {"a file to a name too long: the copy's own failure", "src/a.txt", kNameTooLong.c_str(), false, nullptr, 451,
       Unchanged},
  };
  // The cases run in order within one test, so the first failing case does not stop the others;
  // each message names its case.
  for (const auto& c : cases) {
    const std::string root = Fresh(c.name);
    if (c.prepare) c.prepare(root);
    const Tree before = DescribeTree(root);
    // For the too-long cases the destination is the case folder plus one 300-byte component. The
    // expected status of 451 comes from the copy itself, not from a refusal made before it.
    EXPECT_EQ(FileSystemUtil::CopyFolder(root + "/" + c.source, root + "/" + c.destination, c.overwrite, ""),
              c.expected)
        << "case=" << c.name;
    // Comparing the whole case folder also catches partial copies left behind by a failing call,
    // which is why every failing case expects Unchanged.
    EXPECT_EQ(DescribeTree(root), c.after(before)) << "case=" << c.name;
  }
}

// Three refusals run in one folder, in this order. "dst/old.txt" is written only after the first
// two, so they must not have made "dst". Each status matches the table case for the same
// situation, and each refusal must leave a Warn line that names the paths.
TEST_F(CopyFolderTest, RefusalsAreLogged) {
  const std::string root = Fresh("refusals");
  EXPECT_EQ(FileSystemUtil::CopyFolder(root + "/missing", root + "/dst", false, ""), 5);
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "Source path: " + root + "/missing doesn't exist"));
  EXPECT_EQ(FileSystemUtil::CopyFolder(root + "/src", root + "/src/x", false, ""), 2);
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "lies inside source path:"));
  QvTest::WriteFile(root + "/dst/old.txt", "old");
  EXPECT_EQ(FileSystemUtil::CopyFolder(root + "/src", root + "/dst", false, ""), 452);
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "Can't perform copy as destination path: " + root + "/dst already exists"));
}

// A failure deep in the tree is the result, not a success; the rest is
// still copied. Made in a child that runs as nobody, for whom one folder of the
// source cannot be read.
TEST_F(CopyFolderTest, FailureBelowTheTopIsReported) {
  // RunInChildAs switches the child to another user, which only root can do, so the test is
  // skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const std::string root = dir_.Join("deep");
  // Both files are written with mode 0644. The 0700 set next on "locked" keeps the other user from
  // listing it, while "src" and ok.txt stay readable.
  QvTest::WriteFileWithMode(root + "/src/ok.txt", "ok", 0644);
  QvTest::WriteFileWithMode(root + "/src/locked/secret.txt", "secret", 0644);
  ASSERT_EQ(::chmod((root + "/src/locked").c_str(), 0700), 0);
  // chmod after mkdir sets 0777 exactly, since the mode given to mkdir is reduced by the process
  // umask. The other user needs to create "dst" inside "out".
  ASSERT_EQ(::mkdir((root + "/out").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((root + "/out").c_str(), 0777), 0);
  // Lets the other user pass through the test's temporary folder to reach "deep".
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // The child's status comes back as its exit code, so the status is an int compared with 2.
  const int status = QvTest::RunInChildAs(QvTest::NobodyUserId(), [&] {
    return static_cast<int>(FileSystemUtil::CopyFolder(root + "/src", root + "/out/dst", false, ""));
  });
  EXPECT_EQ(status, 2);
  // The readable part is copied even though the call failed, and nothing is made for the
  // unreadable file; ReadFile gives nullopt when the file is missing.
  EXPECT_EQ(QvTest::ReadFile(root + "/out/dst/ok.txt"), "ok");
  EXPECT_EQ(QvTest::ReadFile(root + "/out/dst/locked/secret.txt"), std::nullopt);
}

// With overwrite, an entry in the way of a sub-folder's copy is removed from
// the folder the copy holds, not by its path: here the path has meanwhile come
// to lead elsewhere (through a link of our own), and what lies there stays.
TEST_F(CopyFolderTest, AnEntryInTheWayIsRemovedWhereTheCopyGoes) {
  // The pause hook is only available when test hooks are built in.
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  namespace TreeWalk = Quoventa::Platform::TreeWalk;
  const std::string root = dir_.Join("in-the-way");
  QvTest::WriteFile(root + "/src/d/x", "x");
  QvTest::WriteFile(root + "/elsewhere/d/keep", "keep");
  ASSERT_EQ(::mkdir((root + "/out").c_str(), 0755), 0);
  // Snapshot of what the link will lead to, so the end check can prove nothing there was written
  // or removed.
  const Tree elsewhere = DescribeTree(root + "/elsewhere");
  // Once the copy has made out/dst and meets src/d: out/dst moves to
  // out/held with a file d in it, and out/dst becomes a link to elsewhere.
  bool moved = false;
  // The hook gets each path where the walk pauses and acts once, at "src/d". By then the copy
  // holds "out/dst" open. After the rename that folder is "out/held", with a file "d" blocking the
  // sub-folder copy, while the path "out/dst" now leads through a link to "elsewhere/d/keep". The
  // copy must replace "d" inside the folder it holds.
  ASSERT_TRUE(TreeWalk::SetPauseHookForTesting([&](const std::string& path) {
    if (moved || path != root + "/src/d") return;
    moved = true;
    EXPECT_EQ(::rename((root + "/out/dst").c_str(), (root + "/out/held").c_str()), 0);
    QvTest::WriteFile(root + "/out/held/d", "in the way");
    MakeLink("../elsewhere", root + "/out/dst");
  }));
  const ZRTStatus result = FileSystemUtil::CopyFolder(root + "/src", root + "/out/dst", true, "");
  // Clears the hook before the checks so later tests do not trigger it; the call's returned value
  // is deliberately discarded.
  static_cast<void>(TreeWalk::SetPauseHookForTesting(nullptr));
  EXPECT_TRUE(moved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(DescribeTree(root + "/elsewhere"), elsewhere);
  // x ends up under the held folder, where the copy really was, not under "elsewhere".
  EXPECT_EQ(QvTest::ReadFile(root + "/out/held/d/x"), "x");
}

using MergeFolderTest = TreeCase;

// Like the CopyFolder table, but with a skip list instead of an overwrite flag. Skip paths are
// written relative to the case folder and made absolute before the call.
TEST_F(MergeFolderTest, Cases) {
  struct Case {
    const char* name;
    const char* source;
    const char* destination;
    std::vector<std::string> skip;  // relative to the case's folder
    std::function<void(const std::string& root)> prepare;
    int expected;
    std::function<Tree(const Tree& before)> after;
  } cases[] = {
      {"into a folder: same names replaced, other files kept", "src", "dst", {},
       [](const std::string& root) {
         QvTest::WriteFile(root + "/dst/keep.txt", "keep");
         QvTest::WriteFile(root + "/dst/a.txt", "old");
       },
       0,
       [](const Tree& before) { return Placed(before, "dst", CopyOfSource(before)); }},
      {"the destination itself skipped", "src", "dst", {"dst"}, nullptr, 0, Unchanged},
      {"a sub-folder skipped", "src", "dst", {"dst/nested"}, nullptr, 0,
       [](const Tree& before) {
         // "dst" did not exist, so it is created described like "src"; skipping "dst/nested"
         // leaves out that whole sub-folder.
         Tree after = Placed(before, "dst", Without(CopyOfSource(before), "nested"));
         after["dst"] = before.at("src");
         return after;
       }},
      {"a skip path in other letter case, destination missing", "src", "dst", {"DST/NESTED"}, nullptr, 0,
       [](const Tree& before) {
         // The skip path differs from the real one only in letter case and still takes effect,
         // even though "dst" does not exist when the call starts.
         Tree after = Placed(before, "dst", Without(CopyOfSource(before), "nested"));
         after["dst"] = before.at("src");
         return after;
       }},
      {"a file in the way of a folder: reported, the rest merged", "src", "dst", {},
       [](const std::string& root) { QvTest::WriteFile(root + "/dst/nested", "file"); }, 451,
       [](const Tree& before) {
         // The file at "dst/nested" stays a file, since it is part of `before` and the copy brings
         // no "nested". The rest is merged, yet the status still reports the blocked folder.
         Tree after = Placed(before, "dst", Without(CopyOfSource(before), "nested"));
         return after;
       }},
      {"a link in the way of a folder is not followed", "src", "dst", {},
       [](const std::string& root) {
         QvTest::WriteFile(root + "/outside/keep.txt", "keep");
         QvTest::WriteFile(root + "/dst/x", "x");
         // The link at "dst/nested" stays a link and nothing is copied into "outside", whose
         // keep.txt stays as in `before`.
         MakeLink("../outside", root + "/dst/nested");
       },
       451, [](const Tree& before) { return Placed(before, "dst", Without(CopyOfSource(before), "nested")); }},
      {"a link at a file's place is replaced, not written through", "src", "dst", {},
       [](const std::string& root) {
         QvTest::WriteFileWithMode(root + "/outside.txt", "secret", 0600);
         QvTest::WriteFile(root + "/dst/x", "x");
         // The link at "dst/a.txt" becomes a regular file with the source's content, while
         // outside.txt keeps its 0600 mode and "secret" content as in `before`.
         MakeLink("../outside.txt", root + "/dst/a.txt");
       },
       0, [](const Tree& before) { return Placed(before, "dst", CopyOfSource(before)); }},
      {"into a folder that holds the source", "src/nested", "src", {}, nullptr, 2, Unchanged},
      {"to a name too long: the copy's own failure", "src", kNameTooLong.c_str(), {}, nullptr, 451, Unchanged},
  };
  for (const auto& c : cases) {
    const std::string root = Fresh(c.name);
    if (c.prepare) c.prepare(root);
    std::vector<std::string> skip;
    // The call receives absolute skip paths under this case's folder.
    for (const std::string& path : c.skip) skip.push_back(root + "/" + path);
    const Tree before = DescribeTree(root);
    EXPECT_EQ(FileSystemUtil::MergeFolder(root + "/" + c.source, root + "/" + c.destination, skip, ""),
              c.expected)
        << "case=" << c.name;
    EXPECT_EQ(DescribeTree(root), c.after(before)) << "case=" << c.name;
  }
}

// A tag of "tag" is passed, and the expected debug line holds no tag text; the trailing space is
// part of the expected line.
TEST_F(MergeFolderTest, SkippingIsLoggedWithoutTag) {
  const std::string root = Fresh("skip");
  EXPECT_EQ(FileSystemUtil::MergeFolder(root + "/src", root + "/dst", {root + "/dst"}, "tag"), 0);
  EXPECT_TRUE(Logged(LOGLEVEL_DEBUG, "[ MergeFolder ]  Skipping " + root + "/dst as it is in the skip path list "));
}

// Covers matching rules: an empty list; a match among other entries; a "./" in the listed path; a
// differing letter case on a path that does not exist; a trailing slash; relative paths; and the
// empty path, which is not found even in a list that holds it.
TEST(DoesPathExistsInList, Cases) {
  QvTest::TempDir dir;
  QvTest::WriteFile(dir.Join("f"), "x");
  struct Case {
    std::string path;
    std::vector<std::string> list;
    bool expected;
  } cases[] = {
      {dir.Join("f"), {}, false},
      {dir.Join("f"), {"/nowhere", dir.Join("f")}, true},
      {dir.Join("f"), {dir.path() + "/./f"}, true},
      {"/No/Such/Path", {"/no/such/path"}, true},
      {"/no/such/path/", {"/no/such/path"}, false},
      {"relative/f", {"relative/f"}, false},
      {"", {""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSystemUtil::DoesPathExistsInList(c.path, c.list), c.expected) << "path=" << c.path;
  }
}

using CopyFileToPathTest = TreeCase;

// `warning` is checked against the Warn lines of this case alone. A case expecting status 0 with
// an existing file and no overwrite shows that keeping the old file is not a failure.
TEST_F(CopyFileToPathTest, Cases) {
  struct Case {
    const char* name;
    const char* source;
    const char* destination;
    bool overwrite;
    std::function<void(const std::string& root)> prepare;
    int expected;
    const char* warning;  // a piece of the expected Warn line, or nullptr for none
    std::function<Tree(const Tree& before)> after;
  } cases[] = {
      {"a new file keeps content and mode", "src/run.sh", "copy.sh", false, nullptr, 0, nullptr,
       [](const Tree& before) { return With(before, "copy.sh", before.at("src/run.sh")); }},
      {"an existing file without overwrite stays", "src/a.txt", "dst.txt", false,
       [](const std::string& root) { QvTest::WriteFile(root + "/dst.txt", "old"); }, 0, nullptr, Unchanged},
      {"an existing file with overwrite is replaced", "src/a.txt", "dst.txt", true,
       [](const std::string& root) { QvTest::WriteFile(root + "/dst.txt", "old"); }, 0, nullptr,
       [](const Tree& before) { return With(before, "dst.txt", before.at("src/a.txt")); }},
      {"a link at the destination is replaced, its target untouched", "src/a.txt", "dst.txt", true,
       [](const std::string& root) {
         QvTest::WriteFileWithMode(root + "/outside.txt", "secret", 0600);
         MakeLink("outside.txt", root + "/dst.txt");
       },
       0, nullptr,
       [](const Tree& before) { return With(before, "dst.txt", before.at("src/a.txt")); }},
      {"the same file", "src/a.txt", "src/nested/../a.txt", true, nullptr, 0, nullptr, Unchanged},
      {"a missing source", "nothing", "dst.txt", true, nullptr, 5, nullptr, Unchanged},
      {"a FIFO source", "src/pipe", "dst", true, nullptr, 451, "Input file is not identified as a regular file",
       Unchanged},
      {"a missing parent is not created", "src/a.txt", "no/such/a.txt", true, nullptr, 451,
       "CopyFile failed. Error code: 2 message: No such file or directory", Unchanged},
      {"a folder at the destination", "src/a.txt", "src/nested", true, nullptr, 451, "CopyFile failed. Error code:",
       Unchanged},
  };
  for (const auto& c : cases) {
    const std::string root = Fresh(c.name);
    if (c.prepare) c.prepare(root);
    const Tree before = DescribeTree(root);
    // Drops earlier cases' log lines so this case's Warn check sees only its own call.
    lines_.clear();
    EXPECT_EQ(FileSystemUtil::CopyFileToPath(root + "/" + c.source, root + "/" + c.destination, c.overwrite, ""),
              c.expected)
        << "case=" << c.name;
    EXPECT_EQ(DescribeTree(root), c.after(before)) << "case=" << c.name;
    if (c.warning != nullptr) {
      EXPECT_TRUE(Logged(LOGLEVEL_WARN, c.warning)) << "case=" << c.name;
    } else {
      EXPECT_FALSE(Logged(LOGLEVEL_WARN, "")) << "case=" << c.name;
    }
  }
}

using CreateFileFromStringTest = TreeCase;

// The fourth argument is true in every case; the second case shows that an existing file is still
// replaced, not added to. The expected content "text\n" shows one newline is appended, and the
// file is described with mode 0644.
TEST_F(CreateFileFromStringTest, Cases) {
  struct Case {
    const char* name;
    const char* folder;
    std::function<void(const std::string& root)> prepare;
    int expected;
    std::function<Tree(const Tree& before)> after;
  } cases[] = {
      {"a new file ends with one newline", "out", nullptr, 0,
       [](const Tree& before) {
         Tree after = before;
         // The folder made for the file is expected with mode 0777.
         after["out"] = "dir 0777";
         after["out/f.txt"] = "file 0644 text\n";
         return after;
       }},
      {"an existing file is replaced even with append", "out",
       [](const std::string& root) { QvTest::WriteFile(root + "/out/f.txt", "old\n"); }, 0,
       [](const Tree& before) { return With(before, "out/f.txt", "file 0644 text\n"); }},
      {"a planted link is replaced, its target untouched", "out",
       [](const std::string& root) {
         QvTest::WriteFileWithMode(root + "/outside.txt", "secret", 0600);
         QvTest::WriteFile(root + "/out/x", "");
         MakeLink("../outside.txt", root + "/out/f.txt");
       },
       0,
       [](const Tree& before) { return With(before, "out/f.txt", "file 0644 text\n"); }},
      {"a planted dangling link does not create its target", "out",
       [](const std::string& root) {
         // The dangling link's target "created.txt" must not appear in the case folder; only
         // "out/f.txt" changes.
         QvTest::WriteFile(root + "/out/x", "");
         MakeLink("../created.txt", root + "/out/f.txt");
       },
       0,
       [](const Tree& before) { return With(before, "out/f.txt", "file 0644 text\n"); }},
      {"a folder with entries in the way", "out",
       [](const std::string& root) { QvTest::WriteFile(root + "/out/f.txt/inside", "x"); }, 454, Unchanged},
      {"a folder that cannot be made", "src/a.txt/out", nullptr, 451, Unchanged},
  };
  for (const auto& c : cases) {
    const std::string root = Fresh(c.name);
    if (c.prepare) c.prepare(root);
    const Tree before = DescribeTree(root);
    EXPECT_EQ(FileSystemUtil::CreateFileFromString(root + "/" + c.folder, "f.txt", "text", true, ""), c.expected)
        << "case=" << c.name;
    EXPECT_EQ(DescribeTree(root), c.after(before)) << "case=" << c.name;
  }
}

// The list is appended to the caller's vector, so "kept" must stay first. The rest is sorted
// before comparing, since the listing order is not checked. The expected lists hold only regular
// files, so the fixture's FIFO and its "nested/up" link are not listed.
TEST(GetFilesInFolder, Cases) {
  QvTest::TempDir dir;
  QvTest::BuildTree(dir.Join("tree"));
  ASSERT_EQ(::mkdir(dir.Join("empty").c_str(), 0755), 0);
  const std::string tree = dir.Join("tree");
  struct Case {
    std::string folder;
    int expected;
    std::vector<std::string> files;  // appended after the caller's own entry
  } cases[] = {
      {tree, 0, {tree + "/a.txt", tree + "/nested/b.txt", tree + "/nested/inner/c.txt", tree + "/run.sh"}},
      {dir.Join("empty"), 0, {}},
      {dir.Join("missing"), 2, {}},
      {tree + "/a.txt", 2, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> files = {"kept"};
    EXPECT_EQ(FileSystemUtil::GetFilesInFolder(c.folder, files, ""), c.expected) << "folder=" << c.folder;
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.front(), "kept") << "folder=" << c.folder;
    // Drops the caller's own entry so only what the call added is compared.
    std::vector<std::string> found(files.begin() + 1, files.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.files) << "folder=" << c.folder;
  }
}

// ---- Trees of any depth -----------------------------------------------------

constexpr int kDeepTimeoutMs = 60000;
// Files written at every level of the chain for the cases that use them.
const std::vector<std::string> kChainFiles = {"f1", "f2"};

// CopyFolder and MergeFolder of a whole tree, as calls of one form.
const struct TreeCopyCall {
  const char* name;
  std::function<ZRTStatus(const std::string& source, const std::string& destination)> run;
} kTreeCopies[] = {
    {"CopyFolder",
     [](const std::string& s, const std::string& d) { return FileSystemUtil::CopyFolder(s, d, false, ""); }},
    {"MergeFolder",
     [](const std::string& s, const std::string& d) { return FileSystemUtil::MergeFolder(s, d, {}, ""); }},
};

// Removes a tree too deep for any path.
void RemoveDeepTree(const std::string& top) {
  std::uintmax_t removed = 0;
  Quoventa::Platform::TreeWalk::Failure failure;
  EXPECT_TRUE(Quoventa::Platform::TreeWalk::RemoveTree(top, removed, failure))
      << top << ": " << failure.error.message();
}

using DeepCopyTest = QvTest::FileSystemTest;

// A copy's memory grows with the depth of the tree, not with its square, and
// it holds a fixed number of folders open, so a tree far deeper than the
// descriptors a process may hold is copied whole.
TEST_F(DeepCopyTest, TreesOfAnyDepthWithinLimits) {
  const struct Case {
    int depth;
    size_t nameLength;
    std::vector<std::string> files;  // in every level
  } cases[] = {
      {3000, 100, kChainFiles},  // the deepest path alone is 300 KB
      {20000, 1, {}},            // far more levels than descriptors
  };
  for (const Case& c : cases) {
    // One name used at every level of the chain.
    const std::string name(c.nameLength, 'n');
    QvTest::TempDir dir(QvTest::TempPlace::kMemoryWhereAvailable);
    const std::string source = dir.Join("src");
    QvTest::BuildChain(source, c.depth, name, c.files);
    // BuildChain reports with ASSERTs that return only from the helper, so this check stops the
    // test if the chain was not built.
    ASSERT_FALSE(HasFatalFailure());
    for (const TreeCopyCall& call : kTreeCopies) {
      const std::string label = std::string(call.name) + " of " + std::to_string(c.depth) + " levels of " +
                                std::to_string(c.nameLength) + "-character names";
      // Each call copies to its own destination, so the second call does not start on the first
      // call's copy.
      const std::string destination = dir.Join(std::string("copy-") + call.name);
      // Arguments: 256 descriptors, rlim_t{256} << 20 = 268435456 bytes (256 MiB) of memory, and a
      // 60-second limit. The body's 0 or 1 becomes the status, and QvTest::kThrew is what it
      // becomes if an exception leaves the call.
      const std::optional<int> status = QvTest::RunWithinLimits(256, rlim_t{256} << 20, kDeepTimeoutMs, [&] {
        const ZRTStatus result = call.run(source, destination);
        if (result == ZRT_STATUS_SUCCESS) return 0;
        std::fprintf(stderr, "%s: status %d\n", label.c_str(), static_cast<int>(result));
        return 1;
      });
      EXPECT_EQ(status, 0) << label << " (1: it failed; " << QvTest::kThrew << ": an exception left it)";
      // An empty difference means the copy holds every level and file of the chain.
      EXPECT_EQ(QvTest::DiffFromChain(destination, c.depth, name, c.files), "") << label;
      // Removing both copies and the source after each case keeps memory-backed temporary space
      // from filling up.
      RemoveDeepTree(destination);
    }
    RemoveDeepTree(source);
  }
}

// A tree deeper than the process can take: memory or descriptors run out part
// way. The call fails with its status and a log line; it never ends the
// process with an exception.
TEST_F(DeepCopyTest, RunningOutIsAFailure) {
  if (QvTest::kAddressSanitizer) {
    GTEST_SKIP() << "the sanitizers keep address space beyond any limit, and need descriptors of their own "
                    "for their checks";
  }
  // With 255-character names, 3000 levels make a deepest path of 3000 × 256 = 768000 bytes.
  constexpr int kDepth = 3000;
  QvTest::TempDir dir(QvTest::TempPlace::kMemoryWhereAvailable);
  const std::string source = dir.Join("src");
  QvTest::BuildChain(source, kDepth, std::string(255, 'n'), kChainFiles);
  ASSERT_FALSE(HasFatalFailure());
  const struct Limit {
    const char* name;
    std::function<std::optional<int>(const std::function<int()>& body)> run;
    const char* logged;  // a piece of the Warn line expected: the error's message
  } limits[] = {
      {"memory",
       [](const std::function<int()>& body) {
         // A quarter of a megabyte more than in use: the copy needs megabytes.
         return QvTest::RunNearlyOutOfMemory(rlim_t{256} << 10, kDeepTimeoutMs, body);
       },
       "Cannot allocate memory"},
      {"descriptors",
       [](const std::function<int()>& body) {
         // Sixteen more than in use: the copy needs some sixty.
         const rlim_t limit = QvTest::OpenDescriptors() + 16;
         return QvTest::RunWithinLimits(limit, RLIM_INFINITY, kDeepTimeoutMs, body);
       },
       "Too many open files"},
  };
  for (const Limit& limit : limits) {
    for (const TreeCopyCall& call : kTreeCopies) {
      const std::string label = std::string(call.name) + " out of " + limit.name;
      const std::string destination = dir.Join(std::string("copy-") + call.name + "-" + limit.name);
      const std::optional<int> status = limit.run([&] {
        const ZRTStatus result = call.run(source, destination);
        // 0 is given only for a ZRT_STATUS_FAILED result that logged both the generic error line
        // and the limit's own message; success gives 1 and any other status gives 2.
        if (result != ZRT_STATUS_FAILED) return result == ZRT_STATUS_SUCCESS ? 1 : 2;
        return Logged(LOGLEVEL_WARN, "Error occurred:") && Logged(LOGLEVEL_WARN, limit.logged) ? 0 : 3;
      });
      EXPECT_EQ(status, 0) << label << " (1: it succeeded; 2: another status; 3: no line logged; "
                           << QvTest::kThrew << ": an exception left it)";
      RemoveDeepTree(destination);
    }
  }
  RemoveDeepTree(source);
}

// Entries below `top`, counted up to `limit` (a copy of itself never ends).
size_t CountEntries(const std::string& top, size_t limit) {
  // Counts entries without following links. increment(error) makes an error end the loop instead
  // of throwing, and `limit` ends the count if a copy of itself has made the tree grow past what
  // is expected.
  size_t count = 0;
  boost::system::error_code error;
  for (boost::filesystem::recursive_directory_iterator entry(top, error), end;
       !error && entry != end && count < limit; entry.increment(error)) {
    ++count;
  }
  return count;
}

// The folder above the destination is moved to the bottom of the source as
// soon as the copy has made the destination, as another user who owns both
// may do (the test moves it as root; who moves it makes no difference to the
// walk): the walk then meets its own destination among the source's folders. It passes that
// folder by as an entry it could not take and ends, and the tree it made holds
// the source and the folder that moved in, nothing of itself.
using CopyOfItself = QvTest::FileSystemTest;

TEST_F(CopyOfItself, ACopyNeverReadsWhatItWrites) {
  constexpr int kDepth = 10;
  // The chain's files and folders, and the moved folder at its bottom.
  constexpr size_t kExpected = 2 * kDepth + kDepth + 1;
  for (const TreeCopyCall& call : kTreeCopies) {
    QvTest::TempDir dir;
    const std::string source = dir.Join("src");
    QvTest::BuildChain(source, kDepth, "n", kChainFiles);
    ASSERT_FALSE(HasFatalFailure());
    // "user" is the destination's parent; the hook moves it to the bottom of the source.
    ASSERT_EQ(::mkdir(dir.Join("user").c_str(), 0755), 0);
    const std::string bottom = QvTest::Below(source, kDepth, "n");
    bool moved = false;
    // Tries the rename at each pause until it works, and only a successful rename sets `moved`, so
    // the body can tell a run where nothing moved.
    ASSERT_TRUE(Quoventa::Platform::TreeWalk::SetPauseHookForTesting([&](const std::string&) {
      if (!moved) moved = ::rename(dir.Join("user").c_str(), (bottom + "/user").c_str()) == 0;
    }));
    // The 20-second limit turns a walk that never ends into nullopt instead of a hung test.
    const std::optional<int> status = QvTest::RunWithinLimits(256, rlim_t{256} << 20, 20000, [&] {
      const ZRTStatus result = call.run(source, dir.Join("user/copy"));
      // Without the move the result proves nothing, so 4 is given whatever the call returned.
      if (!moved) return 4;
      if (result == ZRT_STATUS_SUCCESS) return 1;
      return Logged(LOGLEVEL_WARN, "Invalid argument") ? 0 : 2;
    });
    static_cast<void>(Quoventa::Platform::TreeWalk::SetPauseHookForTesting(nullptr));
    EXPECT_EQ(status, 0) << call.name << " (nullopt: it never ended; 1: it succeeded; 2: no line logged; 4: "
                         << "nothing was moved)";
    // The cap is 10 × 31 = 310, so counting a copy that has gone round into itself still ends.
    EXPECT_EQ(CountEntries(bottom + "/user/copy", 10 * kExpected), kExpected) << call.name;
    RemoveDeepTree(source);
  }
}

// ---- Rename ------------------------------------------------------------------

// A folder on another file system than the test's temporary folder, or "".
std::string OtherFileSystemFolder(const std::string& here) {
  // Compares device ids of `here` and /dev/shm. "" is returned when either stat fails or both are
  // on one device, and callers skip their test on "".
  struct stat mine {}, shm {};
  if (::stat(here.c_str(), &mine) != 0 || ::stat("/dev/shm", &shm) != 0 || mine.st_dev == shm.st_dev) return "";
  char pattern[] = "/dev/shm/qvtest-XXXXXX";
  // mkdtemp replaces the X's in `pattern` in place, so on success `pattern` holds the name of the
  // created folder.
  return ::mkdtemp(pattern) != nullptr ? pattern : "";
}

// Owns the folder from OtherFileSystemFolder for one test and removes it with everything in it at
// destruction, unless no folder was made.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const std::string& here) : path_(OtherFileSystemFolder(here)) {}
  ~OtherFileSystem() {
    if (!path_.empty()) boost::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using RenameFilePathTest = TreeCase;

// Source and destination share the case folder's file system, so these moves do not take the copy
// fall-back except where the existing comment says so.
TEST_F(RenameFilePathTest, SameFileSystem) {
  struct Case {
    const char* name;
    const char* source;
    const char* destination;
    std::function<void(const std::string& root)> prepare;
    int expected;
    std::function<Tree(const Tree& before)> after;
  } cases[] = {
      {"a file", "src/a.txt", "moved.txt", nullptr, 0,
       [](const Tree& before) { return With(Without(before, "src/a.txt"), "moved.txt", before.at("src/a.txt")); }},
      {"a file over a file", "src/a.txt", "old.txt",
       [](const std::string& root) { QvTest::WriteFile(root + "/old.txt", "old"); }, 0,
       [](const Tree& before) { return With(Without(before, "src/a.txt"), "old.txt", before.at("src/a.txt")); }},
      {"into missing folders", "src/a.txt", "x/y/moved.txt", nullptr, 0,
       [](const Tree& before) {
         Tree after = Without(before, "src/a.txt");
         // Missing parents are created, described like "src", as for CopyFolder.
         after["x"] = after["x/y"] = before.at("src");
         after["x/y/moved.txt"] = before.at("src/a.txt");
         return after;
       }},
      {"a missing source", "nothing", "moved", nullptr, 5, Unchanged},
      // The move fails (a folder into itself) and so does the copy fall-back;
      // only the folders this move made go, not the empty one that was there.
      {"a failed move keeps folders that were there", "src", "src/empty/new1/new2/moved",
       [](const std::string& root) { ASSERT_EQ(::mkdir((root + "/src/empty").c_str(), 0755), 0); }, 2, Unchanged},
      {"a file onto a folder with entries", "src/a.txt", "src/nested", nullptr, 2, Unchanged},
  };
  for (const auto& c : cases) {
    const std::string root = Fresh(c.name);
    if (c.prepare) c.prepare(root);
    const Tree before = DescribeTree(root);
    EXPECT_EQ(FileSystemUtil::RenameFilePath(root + "/" + c.source, root + "/" + c.destination, ""), c.expected)
        << "case=" << c.name;
    EXPECT_EQ(DescribeTree(root), c.after(before)) << "case=" << c.name;
  }
}

// Each destination is on another device, so the move takes the copy fall-back. On success the
// source entry must be gone from the case folder; on failure the case folder must be as before.
TEST_F(RenameFilePathTest, AcrossFileSystems) {
  OtherFileSystem other(dir_.path());
  if (other.path().empty()) GTEST_SKIP() << "no second file system";
  struct Case {
    const char* name;
    const char* source;
    const char* destination;  // relative to the other file system's folder
    int expected;
    Tree moved;  // what the other folder holds afterwards
  } cases[] = {
      {"a file keeps content and mode", "src/run.sh", "run.sh", 0, {{"run.sh", "file 0750 #!/bin/sh"}}},
      {"a link moves as a link", "src/nested/up", "up", 0, {{"up", "link .."}}},
      {"a folder cannot be moved by copy", "src/nested", "nested", 2, {}},
      {"a FIFO cannot be moved by copy; made folders go", "src/pipe", "new/pipe", 2, {}},
  };
  for (const auto& c : cases) {
    const std::string root = Fresh(c.name);
    const Tree before = DescribeTree(root);
    EXPECT_EQ(FileSystemUtil::RenameFilePath(root + "/" + c.source, other.path() + "/" + c.destination, ""),
              c.expected)
        << "case=" << c.name;
    EXPECT_EQ(DescribeTree(other.path()), c.moved) << "case=" << c.name;
    EXPECT_EQ(DescribeTree(root), c.expected == 0 ? Without(before, c.source) : before) << "case=" << c.name;
    // Empties the other folder before the next case; for failed cases there is nothing left to
    // remove.
    boost::filesystem::remove_all(other.path() + "/" + c.destination);
  }
}

// The source cannot be removed (its folder is not writable for nobody): the
// move fails and the destination that was there keeps its contents.
TEST_F(RenameFilePathTest, SourceThatCannotBeRemovedKeepsTheDestination) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  OtherFileSystem other(dir_.path());
  if (other.path().empty()) GTEST_SKIP() << "no second file system";
  const uid_t nobody = QvTest::NobodyUserId();
  // "locked" is made by the root process; the other user can read source.txt but cannot remove it
  // from that folder.
  QvTest::WriteFileWithMode(dir_.Join("locked/source.txt"), "new", 0644);
  // Lets the other user reach "locked" below the test's temporary folder.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  QvTest::WriteFile(other.path() + "/dest.txt", "old");
  // Gives the other user the destination folder and file, so writing the copy is possible and only
  // removing the source fails.
  ASSERT_EQ(::chown(other.path().c_str(), nobody, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown((other.path() + "/dest.txt").c_str(), nobody, static_cast<gid_t>(-1)), 0);
  const int status = QvTest::RunInChildAs(nobody, [&] {
    return static_cast<int>(
        FileSystemUtil::RenameFilePath(dir_.Join("locked/source.txt"), other.path() + "/dest.txt", ""));
  });
  EXPECT_EQ(status, 2);
  EXPECT_EQ(QvTest::ReadFile(dir_.Join("locked/source.txt")), "new");
  // The destination keeps its old content and mode 0644; the failed move does not leave the new
  // content there.
  EXPECT_EQ(DescribeTree(other.path()), (Tree{{"dest.txt", "file 0644 old"}}));
}

// Checks the form of RenameFilePath that reports holders. The target is a folder with entries, so
// the move fails. With no other process holding the source, the caller's list stays as it was.
TEST_F(RenameFilePathTest, ProcessesHoldingTheSource) {
  const std::string root = Fresh("holders");
  const std::string source = root + "/src/a.txt";
  const std::string blocked = root + "/src/nested";  // a folder with entries: the move fails
  std::vector<std::string> processes = {"caller's"};
  EXPECT_EQ(FileSystemUtil::RenameFilePath(source, blocked, processes, ""), 2);
  EXPECT_EQ(processes, std::vector<std::string>{"caller's"});

  const std::string holder = root + "/holder";
  QvTest::ChildOptions options;
  options.stdin_path = source;
  // The sleeper's standard input is opened on the source, so it holds the file while the next call
  // runs; `holder` is the name reported for it.
  const auto child = QvTest::StartSleeperAt(holder, options);
  processes = {"caller's"};
  // With a holder, the same failed move gives 28, and the holder is appended after the caller's
  // entry.
  EXPECT_EQ(static_cast<int>(FileSystemUtil::RenameFilePath(source, blocked, processes, "")), 28);
  EXPECT_EQ(processes, (std::vector<std::string>{"caller's", holder}));
  // The holder does not stop a move that can be done; the list from before is passed again.
  EXPECT_EQ(FileSystemUtil::RenameFilePath(source, root + "/moved.txt", processes, ""), 0);
}

// ---- Clean-up ----------------------------------------------------------------

TEST(RemoveDirectoryIfEmpty, Cases) {
  // `path` names an entry whose parents are removed while empty. The walk starts from the entry's
  // parent, and the entry itself need not exist, as in the first case.
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // made under the case's folder before
    std::vector<std::string> files;
    const char* path;
    Tree after;
  } cases[] = {
      {"empty parents go up to one with other entries",
       {"a/b/c"},
       {"a/other"},
       "a/b/c/f",
       {{"a", "dir 0755"}, {"a/other", "file 0644 "}}},
      {"a parent that holds the path's entry stays", {"a/b"}, {"a/b/f"}, "a/b/f",
       {{"a", "dir 0755"}, {"a/b", "dir 0755"}, {"a/b/f", "file 0644 "}}},
      {"a missing parent ends the walk", {"a"}, {}, "a/missing/f", {{"a", "dir 0755"}}},
  };
  for (const auto& c : cases) {
    QvTest::TempDir dir;
    const std::string root = dir.Join("case");
    // Folders are made first, then empty files, so "a/other" lands in an existing "a".
    for (const auto& folder : c.folders) boost::filesystem::create_directories(root + "/" + folder);
    for (const auto& file : c.files) QvTest::WriteFile(root + "/" + file, "");
    FileSystemUtil::RemoveDirectoryIfEmpty(root + "/" + c.path, "");
    EXPECT_EQ(DescribeTree(root), c.after) << "case=" << c.name;
  }
}

// Root's folder P holds only nobody's empty folder; once that is removed, P
// gains an entry of nobody's between the emptiness test and its removal (made
// at the moment the removal has reached the folder above P). The removal of P
// fails and P keeps its mode: it never stood open to everyone.
TEST(RemoveDirectoryIfEmpty, AFolderThatGainsAnEntryKeepsItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give nobody a folder";
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  const uid_t nobody = QvTest::NobodyUserId();
  QvTest::TempDir dir;
  const std::string p = dir.Join("P");
  ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
  // chmod after mkdir sets exactly 0755 despite the umask, so the later mode check compares
  // against a known value.
  ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((p + "/nobodys").c_str(), 0755), 0);
  ASSERT_EQ(::chown((p + "/nobodys").c_str(), nobody, nobody), 0);
  bool added = false;
  // The hook gets each folder the removal reaches. When it reaches P's parent, after "nobodys" has
  // gone and P has been found empty, it adds "x" owned by nobody inside P.
  ASSERT_TRUE(Quoventa::Platform::HeldFolder::SetPauseHookForTesting([&](const std::string& reached) {
    if (added || reached != dir.path()) return;
    added = true;
    if (::mkdir((p + "/x").c_str(), 0755) != 0 || ::chown((p + "/x").c_str(), nobody, nobody) != 0) {
      ADD_FAILURE() << "cannot add " << p << "/x";
    }
  }));

  // "nobodys/f" does not exist; the walk starts from "nobodys", which is empty and removable.
  FileSystemUtil::RemoveDirectoryIfEmpty(p + "/nobodys/f", "");
  static_cast<void>(Quoventa::Platform::HeldFolder::SetPauseHookForTesting(nullptr));

  EXPECT_TRUE(added) << "the removal never reached " << dir.path();
  // P keeps 0755 after the failed removal, and its only entry is the "x" added by the hook.
  EXPECT_EQ(QvTest::ModeOf(p), 0755);
  EXPECT_EQ(DescribeTree(p), (Tree{{"x", "dir 0755"}}));
}

using DeleteContentsOfDirectoryTest = TreeCase;

// Files, folders and both links under "src" are removed, and only the FIFO stays. The link to
// "outside" is removed without its target being emptied. Then a path to a file is given instead of
// a folder: nothing changes, and a debug line names the path as invalid.
TEST_F(DeleteContentsOfDirectoryTest, LeavesOnlyWhatIsNeitherFileLinkNorFolder) {
  const std::string root = Fresh("delete");
  QvTest::WriteFile(root + "/outside/keep.txt", "keep");
  MakeLink("../outside", root + "/src/door");
  MakeLink("../gone", root + "/src/dangling");
  FileSystemUtil::DeleteContentsOfDirectory(root + "/src", "");
  const Tree after = DescribeTree(root);
  EXPECT_EQ(Subtree(after, "src"), (Tree{{"pipe", "fifo 0644"}}));
  EXPECT_EQ(after.at("outside/keep.txt"), "file 0644 keep");

  // A fresh snapshot, since the first call changed the tree.
  const Tree kept = DescribeTree(root);
  FileSystemUtil::DeleteContentsOfDirectory(root + "/outside/keep.txt", "");
  EXPECT_EQ(DescribeTree(root), kept);
  EXPECT_TRUE(Logged(LOGLEVEL_DEBUG, "[ DeleteContentsOfDirectory ]  Invalid directory: " + root + "/outside/keep.txt"));
}

}  // namespace
