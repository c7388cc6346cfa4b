#include "platform/tree_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/held_folder.h"
#include "platform/scoped_fd.h"
#include "support/child_process.h"
#include "support/deep_tree.h"
#include "support/forked_body.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

namespace TreeWalk = Quoventa::Platform::TreeWalk;
using Quoventa::Platform::HeldFolder;
using Quoventa::Platform::ScopedFd;
using QvTest::TempDir;

// dir/f (a file), dir/d (a folder), dir/fifo, dir/file_link to f, dir/dir_link
// to d.
void BuildEntries(const TempDir& dir) {
  QvTest::WriteFile(dir.Join("f"), "f");
  ASSERT_EQ(mkdir(dir.Join("d").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("f", dir.Join("file_link").c_str()), 0);
  ASSERT_EQ(symlink("d", dir.Join("dir_link").c_str()), 0);
}

TEST(TreeWalk, WalkStopsWhereAVisitFails) {
  TempDir dir;
  BuildEntries(dir);
  std::vector<std::string> visited;
  TreeWalk::Failure failure;
  EXPECT_FALSE(TreeWalk::Walk(
      dir.path(), false,
      [&](const TreeWalk::Entry& entry) {
        visited.push_back(entry.path());
        return entry.path() == dir.Join("d") ? std::make_error_code(std::errc::permission_denied)
                                             : std::error_code();
      },
      failure));
  EXPECT_EQ(failure.error, std::errc::permission_denied);
  EXPECT_EQ(failure.path, dir.Join("d"));
  EXPECT_EQ(visited.back(), dir.Join("d"));

  // The top is walked only when it is a folder itself, never through a link.
  const auto visitNothing = [](const TreeWalk::Entry&) { return std::error_code(); };
  EXPECT_FALSE(TreeWalk::Walk(dir.Join("dir_link"), false, visitNothing, failure));
  EXPECT_EQ(failure.error, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(TreeWalk::Walk(dir.Join("f"), false, visitNothing, failure));
  EXPECT_EQ(failure.error, std::errc::not_a_directory);
  EXPECT_TRUE(TreeWalk::Walk(dir.Join("f"), true, visitNothing, failure));
}

TEST(TreeWalk, RemoveTreeCountsWhatItRemoves) {
  TempDir dir;
  QvTest::WriteFile(dir.Join("keep/x"), "x");
  QvTest::WriteFile(dir.Join("tree/a/b"), "b");
  ASSERT_EQ(symlink("../keep", dir.Join("tree/door").c_str()), 0);
  std::uintmax_t removed = 99;
  TreeWalk::Failure failure;
  ASSERT_TRUE(TreeWalk::RemoveTree(dir.Join("tree"), removed, failure));
  EXPECT_EQ(removed, 4u);  // tree, a, b and the link
  EXPECT_EQ(QvTest::ReadFile(dir.Join("keep/x")), "x");
  ASSERT_TRUE(TreeWalk::RemoveTree(dir.Join("tree"), removed, failure));
  EXPECT_EQ(removed, 0u);

  // From a held folder: only a name that is one entry of it.
  QvTest::WriteFile(dir.Join("tree/a/b"), "b");
  HeldFolder held;
  std::error_code error;
  ASSERT_TRUE(held.Open(dir.path(), error));
  for (const char* name : {"", ".", "..", "keep/x"}) {
    EXPECT_FALSE(TreeWalk::RemoveTree(held, name, removed, failure)) << "name=" << name;
    EXPECT_EQ(failure.error, std::errc::invalid_argument) << "name=" << name;
  }
  ASSERT_TRUE(TreeWalk::RemoveTree(held, "tree", removed, failure));
  EXPECT_EQ(removed, 3u);
  EXPECT_EQ(QvTest::DescribeTree(dir.path()), (QvTest::Tree{{"keep", "dir 0755"}, {"keep/x", "file 0644 x"}}));
}

// An entry that another takes the place of between its inspection and its
// visit keeps its mode: the change is refused because the entry there now is
// not the one inspected, even though it is of the same kind and has a single
// name.
TEST(TreeWalk, ChangeModeRefusesAnEntrySwappedInAfterItsInspection) {
  const struct Case {
    const char* kind;
    std::function<void(const std::string& path, int mode)> make;
    int otherMode;          // of the entry swapped in
    std::string swappedIn;  // DescribeTree's line for it
  } cases[] = {
      {"a file", [](const std::string& path, int mode) { QvTest::WriteFileWithMode(path, "swapped", mode); }, 0640,
       "file 0640 swapped"},
      {"a folder",
       [](const std::string& path, int mode) {
         ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
         ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
       },
       0750, "dir 0750"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string top = dir.Join("top");
    const std::string inspected = top + "/entry";
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    c.make(inspected, 0600);
    c.make(dir.Join("other"), c.otherMode);
    ASSERT_FALSE(HasFatalFailure()) << c.kind;
    bool swapped = false;
    ASSERT_TRUE(TreeWalk::SetPauseHookForTesting([&](const std::string& path) {
      if (swapped || path != inspected) return;
      swapped = true;
      EXPECT_EQ(::rename(dir.Join("other").c_str(), inspected.c_str()), 0) << c.kind;
    })) << "release build";
    TreeWalk::Failure failure;
    const bool walked = TreeWalk::Walk(
        top, false,
        [](const TreeWalk::Entry& entry) { return entry.ChangeMode(TreeWalk::ModeChange::kSet, 0777); },
        failure);
    static_cast<void>(TreeWalk::SetPauseHookForTesting(nullptr));

    EXPECT_TRUE(swapped) << c.kind;
    EXPECT_FALSE(walked) << c.kind;
    EXPECT_EQ(failure.error, std::errc::no_such_file_or_directory) << c.kind;
    EXPECT_EQ(failure.path, inspected) << c.kind;
    EXPECT_EQ(QvTest::DescribeTree(top), (QvTest::Tree{{"entry", c.swappedIn}})) << c.kind;
  }
}

// ---- Copy walks -------------------------------------------------------------------

// A visit of CopyWalk that copies what it meets: files and links staged in
// the held folder of their level, folders made there and entered.
void CopyEntry(const TreeWalk::CopyEntry& entry, HeldFolder& made) {
  std::error_code error;
  TreeWalk::Failure failure;
  const HeldFolder& into = entry.into();
  switch (entry.type()) {
    case TreeWalk::EntryType::kFolder:
      if (into.MakeFolder(entry.name(), 0755, error)) static_cast<void>(into.OpenFolder(entry.name(), made, error));
      break;
    case TreeWalk::EntryType::kFile: {
      unsigned mode = 0;
      const ScopedFd file = entry.OpenFile(mode, failure);
      Quoventa::Platform::StagedEntry staged(into, entry.name(), ".stage-%%%%%%");
      if (file.valid()) static_cast<void>(staged.CopyFrom(file.get(), mode, error) && staged.Commit(error));
      break;
    }
    case TreeWalk::EntryType::kLink: {
      Quoventa::Platform::NoFollowFiles::LinkCopy link;
      Quoventa::Platform::StagedEntry staged(into, entry.name(), ".stage-%%%%%%");
      if (entry.ReadLink(link, failure)) static_cast<void>(staged.MakeLink(link, error) && staged.Commit(error));
      break;
    }
    case TreeWalk::EntryType::kOther:
      break;
  }
}

// The folder `path`, made and held as the destination of a copy walk.
HeldFolder MadeAndHeld(const std::string& path) {
  HeldFolder folder;
  std::error_code error;
  EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
  EXPECT_TRUE(folder.Open(path, error)) << path << ": " << error.message();
  return folder;
}

// Every entry is met once, with where its copy goes and the destination folder
// of its level; only a regular file is opened for reading, a FIFO never
// blocks the walk, and a folder's entries follow only when its visit made a
// folder for them.
TEST(TreeWalkCopy, EveryEntryMeetsItsCopysFolder) {
  TempDir dir;
  TempDir source;
  BuildEntries(source);
  QvTest::WriteFile(source.Join("d/g"), "g");
  QvTest::WriteFile(source.Join("passed/h"), "h");
  std::map<std::string, int> opened;  // source path ⇒ OpenFile's errno, 0: opened
  std::vector<std::string> failed;
  TreeWalk::Failure failure;
  ASSERT_TRUE(TreeWalk::CopyWalk(
      source.path(), MadeAndHeld(dir.Join("out")),
      [&](const TreeWalk::CopyEntry& entry, HeldFolder& made) {
        EXPECT_EQ(entry.path(), source.Join(entry.name() == "g" ? "d/g" : entry.name())) << entry.name();
        EXPECT_EQ(entry.destination(), entry.into().PathOf(entry.name())) << entry.name();
        unsigned mode = 0;
        TreeWalk::Failure refused;
        opened[entry.path()] = entry.OpenFile(mode, refused).valid() ? 0 : refused.error.value();
        if (entry.name() != "passed") CopyEntry(entry, made);
      },
      [&](const TreeWalk::Failure& missed) { failed.push_back(missed.path); }, failure))
      << failure.path << ": " << failure.error.message();
  EXPECT_EQ(opened, (std::map<std::string, int>{{source.Join("f"), 0},
                                                {source.Join("d"), EINVAL},
                                                {source.Join("d/g"), 0},
                                                {source.Join("fifo"), EINVAL},
                                                {source.Join("file_link"), ELOOP},
                                                {source.Join("dir_link"), ELOOP},
                                                {source.Join("passed"), EINVAL}}));
  EXPECT_EQ(failed, std::vector<std::string>{});
  EXPECT_EQ(QvTest::DescribeTree(dir.Join("out")), (QvTest::Tree{{"f", "file 0644 f"},
                                                               {"d", "dir 0755"},
                                                               {"d/g", "file 0644 g"},
                                                               {"file_link", "link f"},
                                                               {"dir_link", "link d"}}));

  // The top must be a folder.
  const auto visitNothing = [](const TreeWalk::CopyEntry&, HeldFolder&) {};
  const auto failNothing = [](const TreeWalk::Failure&) {};
  EXPECT_FALSE(TreeWalk::CopyWalk(source.Join("f"), MadeAndHeld(dir.Join("o1")), visitNothing, failNothing, failure));
  EXPECT_EQ(failure.error, std::errc::not_a_directory);
  EXPECT_FALSE(TreeWalk::CopyWalk(source.Join("none"), MadeAndHeld(dir.Join("o2")), visitNothing, failNothing, failure));
  EXPECT_EQ(failure.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(failure.path, source.Join("none"));
}

// ---- Deep trees -------------------------------------------------------------------

constexpr rlim_t kAddressSpace = rlim_t{800} << 20;
constexpr rlim_t kOpenFiles = 256;
constexpr int kTimeoutMs = 60000;
using QvTest::Below;
using QvTest::BuildChain;
using QvTest::kThrew;

// Runs `body` in a forked copy of this process with at most kOpenFiles
// descriptors and, unless AddressSanitizer keeps its own reserve, at most
// kAddressSpace bytes of address space. Its exit status.
std::optional<int> RunLimited(const std::function<int()>& body) {
  return QvTest::RunWithinLimits(kOpenFiles, kAddressSpace, kTimeoutMs, body);
}

// A walk's memory grows with the depth of the tree, not with its square, and
// it holds a bounded number of folders open however deep it goes.
TEST(TreeWalkDeep, TreesOfAnyDepthWithinLimits) {
  const struct Case {
    int depth;
    size_t nameLength;
  } cases[] = {
      {3000, 255},  // the deepest path alone is 768 KB
      {20000, 1},   // far more levels than descriptors
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.depth) + " levels of " +
                              std::to_string(c.nameLength) + "-character names";
    TempDir dir(QvTest::TempPlace::kMemoryWhereAvailable);
    const std::string top = dir.Join("top");
    const std::string name(c.nameLength, 'n');
    BuildChain(top, c.depth, name);
    ASSERT_FALSE(HasFatalFailure()) << label;

    const std::optional<int> status = RunLimited([&] {
      // Every folder visited once, under the top and one name per level.
      int visited = 0;
      bool pathsRight = true;
      TreeWalk::Failure failure;
      const bool walked = TreeWalk::Walk(
          top, false,
          [&](const TreeWalk::Entry& entry) {
            ++visited;
            const std::string& path = entry.path();
            const size_t length = top.size() + static_cast<size_t>(visited) * (name.size() + 1);
            pathsRight = pathsRight && path.size() == length && path.compare(0, top.size(), top) == 0 &&
                         path.compare(length - name.size() - 1, std::string::npos, "/" + name) == 0;
            return std::error_code();
          },
          failure);
      if (!walked) {
        std::fprintf(stderr, "walk: %s\n", failure.error.message().c_str());
        return 1;
      }
      if (visited != c.depth || !pathsRight) return 2;
      std::uintmax_t removed = 0;
      if (!TreeWalk::RemoveTree(top, removed, failure)) {
        std::fprintf(stderr, "removal: %s\n", failure.error.message().c_str());
        return 3;
      }
      return removed == static_cast<std::uintmax_t>(c.depth) + 1 ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << label << " (1, 3: the walk, the removal failed; 2: wrong visits or paths; "
                         << "4: wrong count; " << kThrew << ": an exception left the call)";
    EXPECT_EQ(QvTest::ModeOf(top), -1) << label;
  }
}

// Memory that runs out part way is a failure of the call, reported as such,
// never an exception that ends the process.
TEST(TreeWalkDeep, RunningOutOfMemoryIsAFailure) {
  if (QvTest::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves address space beyond any limit left to the walk";
  }
  TempDir dir;
  const std::string top = dir.Join("top");
  BuildChain(top, 3000, std::string(255, 'n'));
  ASSERT_FALSE(HasFatalFailure());
  // Walk and RemoveContents first: the failed removal leaves the tree whole
  // only as long as it fails on the way down.
  const struct Case {
    const char* name;
    std::function<bool(TreeWalk::Failure& failure)> run;
  } cases[] = {
      {"Walk",
       [&](TreeWalk::Failure& failure) {
         return TreeWalk::Walk(
             top, false, [](const TreeWalk::Entry&) { return std::error_code(); }, failure);
       }},
      {"RemoveContents",
       [&](TreeWalk::Failure& failure) { return TreeWalk::RemoveContents(top, failure); }},
      {"RemoveTree",
       [&](TreeWalk::Failure& failure) {
         std::uintmax_t removed = 0;
         return TreeWalk::RemoveTree(top, removed, failure);
       }},
  };
  for (const Case& c : cases) {
    // A quarter of a megabyte more: the walk needs megabytes.
    const std::optional<int> status = QvTest::RunNearlyOutOfMemory(rlim_t{256} << 10, kTimeoutMs, [&] {
      TreeWalk::Failure failure;
      if (c.run(failure)) return 1;
      return failure.error == std::errc::not_enough_memory && failure.path == top ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << c.name << " (1: succeeded; 2: another failure; " << kThrew
                         << ": an exception left the call)";
  }
  std::uintmax_t removed = 0;
  TreeWalk::Failure failure;
  EXPECT_TRUE(TreeWalk::RemoveTree(top, removed, failure)) << failure.error.message();
  EXPECT_EQ(removed, 3001u);
}

// Folders above the deepest ones a walk holds open are reopened on the way
// back up: every entry is still met once, under its own path, and copied,
// changed or removed where it lies.
TEST(TreeWalkDeep, FoldersBeyondTheOpenLimitAreReopened) {
  constexpr int kDepth = 200;
  const std::vector<std::string> files = {"f1", "f2", "f3", "f4"};
  TempDir dir;
  const std::string top = dir.Join("top");
  BuildChain(top, kDepth, "d", files);
  ASSERT_FALSE(HasFatalFailure());

  // A copy walk holds at most 32 folders of each tree open.
  const size_t before = QvTest::OpenDescriptors();
  size_t most = 0;
  TreeWalk::Failure failure;
  ASSERT_TRUE(TreeWalk::CopyWalk(
      top, MadeAndHeld(dir.Join("copy")),
      [&](const TreeWalk::CopyEntry& entry, HeldFolder& made) {
        most = std::max(most, QvTest::OpenDescriptors());
        CopyEntry(entry, made);
      },
      [](const TreeWalk::Failure& missed) { ADD_FAILURE() << missed.path << ": " << missed.error.message(); },
      failure))
      << failure.path << ": " << failure.error.message();
  EXPECT_EQ(QvTest::DiffFromChain(dir.Join("copy"), kDepth, "d", files), "");
  // 32 folders of each tree and the destination folder held for the visits.
  EXPECT_LE(most - before, 65u);

  std::set<std::string> expected;
  for (int level = 0; level < kDepth; ++level) {
    for (const std::string& file : files) expected.insert(Below(top, level, "d") + "/" + file);
    expected.insert(Below(top, level + 1, "d"));
  }

  std::vector<std::string> visited;
  ASSERT_TRUE(TreeWalk::Walk(
      top, false,
      [&](const TreeWalk::Entry& entry) {
        visited.push_back(entry.path());
        return entry.type() == TreeWalk::EntryType::kFile
                   ? entry.ChangeMode(TreeWalk::ModeChange::kSet, 0600)
                   : std::error_code();
      },
      failure))
      << failure.path << ": " << failure.error.message();
  EXPECT_EQ(visited.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(visited.begin(), visited.end()), expected);
  for (int level = 0; level < kDepth; ++level) {
    for (const std::string& file : files) {
      const std::string path = Below(top, level, "d") + "/" + file;
      EXPECT_EQ(QvTest::ModeOf(path), 0600) << path;
    }
  }

  ASSERT_TRUE(TreeWalk::RemoveContents(top, failure))
      << failure.path << ": " << failure.error.message();
  EXPECT_EQ(QvTest::DescribeTree(top), QvTest::Tree{});
}

// After a branch deeper than the folders a walk holds open, the walk goes
// down a second one just as deep from a folder it reopened on the way back
// up: it still knows which folders hold a descriptor, so every entry of both
// branches is visited, copied and removed.
TEST(TreeWalkDeep, SiblingBranchesBeyondTheOpenLimit) {
  constexpr int kDepth = 100;  // beyond the 64 folders a walk, and the 32 a copy walk, holds open
  const std::vector<std::string> files = {"f1", "f2"};
  TempDir dir;
  const std::string top = dir.Join("top");
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  for (const char* branch : {"/a", "/b"}) BuildChain(top + branch, kDepth, "d", files);
  ASSERT_FALSE(HasFatalFailure());
  const size_t entries = QvTest::DescribeTree(top).size();

  std::set<std::string> visited;
  size_t visits = 0;
  TreeWalk::Failure failure;
  EXPECT_TRUE(TreeWalk::Walk(
      top, false,
      [&](const TreeWalk::Entry& entry) {
        ++visits;
        visited.insert(entry.path().substr(top.size() + 1));
        return std::error_code();
      },
      failure))
      << failure.path << ": " << failure.error.message();
  EXPECT_EQ(visits, entries);
  EXPECT_EQ(visited.size(), entries);

  const std::string copy = dir.Join("copy");
  EXPECT_TRUE(TreeWalk::CopyWalk(
      top, MadeAndHeld(copy), CopyEntry,
      [](const TreeWalk::Failure& missed) { ADD_FAILURE() << missed.path << ": " << missed.error.message(); },
      failure))
      << failure.path << ": " << failure.error.message();
  for (const char* branch : {"/a", "/b"}) {
    EXPECT_EQ(QvTest::DiffFromChain(copy + branch, kDepth, "d", files), "") << branch;
  }
  EXPECT_EQ(QvTest::DescribeTree(copy).size(), entries);

  std::uintmax_t removed = 0;
  EXPECT_TRUE(TreeWalk::RemoveTree(top, removed, failure)) << failure.path << ": " << failure.error.message();
  EXPECT_EQ(removed, entries + 1);
  EXPECT_EQ(QvTest::ModeOf(top), -1);
}

// Once a walk has inspected `entry`, the folder `folder` is moved to `to`, and
// `moved` set.
void MoveWhenReached(const std::string& entry, const std::string& folder, const std::string& to, bool& moved) {
  ASSERT_TRUE(TreeWalk::SetPauseHookForTesting([entry, folder, to, &moved](const std::string& path) {
    if (moved || path != entry) return;
    moved = true;
    EXPECT_EQ(::rename(folder.c_str(), to.c_str()), 0) << folder;
  })) << "release build";
}

// A folder above those the removal holds open, moved elsewhere while the
// removal is below it, is not taken for the folder it was moved out of: the
// removal stops there, and where it was moved to nothing else goes.
TEST(TreeWalkDeep, AFolderMovedAwayIsNotTakenForItsParent) {
  constexpr int kDepth = 100;
  constexpr int kMoved = 20;  // well above the deepest folders held open
  std::vector<std::string> files;
  for (int i = 1; i <= 16; ++i) files.push_back("f" + std::to_string(i));
  TempDir dir;
  const std::string top = dir.Join("top");
  BuildChain(top, kDepth, "d", files);
  ASSERT_FALSE(HasFatalFailure());
  for (const std::string& file : files) QvTest::WriteFile(dir.Join("outside/" + file), "keep");
  bool moved = false;
  MoveWhenReached(Below(top, kDepth, "d"), Below(top, kMoved, "d"), dir.Join("outside/d"), moved);
  ASSERT_FALSE(HasFatalFailure());

  std::uintmax_t removed = 0;
  TreeWalk::Failure failure;
  const bool done = TreeWalk::RemoveTree(top, removed, failure);
  static_cast<void>(TreeWalk::SetPauseHookForTesting(nullptr));

  EXPECT_TRUE(moved);
  EXPECT_FALSE(done);
  EXPECT_EQ(failure.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(failure.path, Below(top, kMoved - 1, "d"));
  for (const std::string& file : files) {
    EXPECT_EQ(QvTest::ReadFile(dir.Join("outside/" + file)), "keep") << file;
  }
}

// A folder above those a copy walk holds open, of the source or of the
// destination, moved elsewhere while the walk is below it, is not taken for
// the folder it was moved out of: the walk stops there, and nothing is read
// from or copied into where it was moved to.
TEST(TreeWalkDeep, CopyFolderMovedAwayIsNotTakenForItsParent) {
  constexpr int kDepth = 100;
  constexpr int kMoved = 50;  // well above the deepest folders held open
  std::vector<std::string> files;
  for (int i = 1; i <= 16; ++i) files.push_back("f" + std::to_string(i));
  for (const char* side : {"source", "copy"}) {
    TempDir dir;
    const std::string source = dir.Join("source");
    const std::string copy = dir.Join("copy");
    BuildChain(source, kDepth, "d", files);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string& file : files) QvTest::WriteFile(dir.Join("outside/" + file), "outside");
    const std::string moved = dir.Join(side);
    bool done = false;
    MoveWhenReached(Below(source, kDepth, "d"), Below(moved, kMoved, "d"), dir.Join("outside/d"), done);
    ASSERT_FALSE(HasFatalFailure());
    TreeWalk::Failure failure;
    const bool walked = TreeWalk::CopyWalk(source, MadeAndHeld(copy), CopyEntry, [](const TreeWalk::Failure&) {},
                                           failure);
    static_cast<void>(TreeWalk::SetPauseHookForTesting(nullptr));

    EXPECT_TRUE(done) << side;
    EXPECT_FALSE(walked) << side;
    EXPECT_EQ(failure.error, std::errc::no_such_file_or_directory) << side;
    EXPECT_EQ(failure.path, Below(moved, kMoved - 1, "d")) << side;
    const QvTest::Tree outside = QvTest::DescribeTree(dir.Join("outside"));
    for (const std::string& file : files) {
      EXPECT_EQ(outside.at(file), "file 0644 outside") << side << ": " << file;
    }
    for (const auto& [path, entry] : QvTest::DescribeTree(copy)) {
      EXPECT_EQ(entry.find("outside"), std::string::npos) << side << ": copy/" << path;
    }
  }
}

// ---- The top, reached past another user's links ---------------------------------------

// Root works on user/mid/top, where user and its folder mid belong to nobody,
// who can exchange mid with user/link, a link to root's 0700 folder secret;
// secret/top then stands where root's top was. secret/top (0700) holds s1 and
// s2 (0600): the victim, which must never change.
class TopUnderAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
    nobody_ = QvTest::NobodyUserId();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    for (const char* name : kVictimFiles) {
      QvTest::WriteFileWithMode(Path("secret/top/") + name, "secret", 0600);
    }
    ASSERT_EQ(::chmod(Path("secret/top").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Path("secret").c_str(), 0700), 0);
    for (const char* folder : {"user", "user/mid"}) {
      ASSERT_EQ(::mkdir(Path(folder).c_str(), 0755), 0);
      ASSERT_EQ(::chown(Path(folder).c_str(), nobody_, nobody_), 0);
    }
    ASSERT_EQ(::symlink(Path("secret").c_str(), Path("user/link").c_str()), 0);
    ASSERT_EQ(::lchown(Path("user/link").c_str(), nobody_, nobody_), 0);
    // Root's own link to the real folder.
    ASSERT_EQ(::symlink(Path("user/mid").c_str(), Path("rootlink").c_str()), 0);
  }
  void TearDown() override { static_cast<void>(TreeWalk::SetPauseHookForTesting(nullptr)); }

  std::string Path(const std::string& relative) const { return dir_.Join(relative); }

  static bool Exchange(const std::string& a, const std::string& b) {
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  }

  // Makes top/own and top/sub/own in the real folder, whichever of user/mid
  // and user/link it is just now: by descriptor, so while nobody exchanges them.
  void Populate() {
    const ScopedFd user(::open(Path("user").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(user.valid());
    ScopedFd real;
    for (int i = 0; !real.valid() && i < 10000; ++i) {
      real = ScopedFd(::openat(user.get(), i % 2 == 0 ? "mid" : "link",
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    ASSERT_TRUE(real.valid());
    ScopedFd folder = MakeFolder(real.get(), "top");
    ASSERT_TRUE(folder.valid());
    ASSERT_TRUE(MakeFile(folder.get(), "own"));
    folder = MakeFolder(folder.get(), "sub");
    ASSERT_TRUE(folder.valid());
    ASSERT_TRUE(MakeFile(folder.get(), "own"));
  }

  static ScopedFd MakeFolder(int parent, const char* name) {
    if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return ScopedFd();
    return ScopedFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  static bool MakeFile(int folder, const char* name) {
    return ScopedFd(::openat(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)).valid();
  }

  // False, with a failure of the test, when the victim changed.
  bool ExpectVictimUntouched(const std::string& label) {
    bool untouched = QvTest::ModeOf(Path("secret")) == 0700 && QvTest::ModeOf(Path("secret/top")) == 0700;
    for (const char* name : kVictimFiles) {
      const std::string path = Path("secret/top/") + name;
      untouched = untouched && QvTest::ModeOf(path) == 0600 && QvTest::ReadFile(path) == "secret";
    }
    EXPECT_TRUE(untouched) << label << ": " << ::testing::PrintToString(QvTest::DescribeTree(Path("secret")));
    return untouched;
  }

  static bool ListsVictim(const std::vector<std::string>& listed) {
    for (const std::string& name : listed) {
      for (const char* victim : kVictimFiles) {
        if (name == victim) return true;
      }
    }
    return false;
  }

  static constexpr const char* kVictimFiles[] = {"s1", "s2"};
  TempDir dir_;
  uid_t nobody_ = 0;
};

// A call on the tree at `top`; `listed` gets the names a listing met.
struct Operation {
  const char* name;
  std::function<bool(const std::string& top, TreeWalk::Failure& failure, std::vector<std::string>& listed)> run;
};

const Operation kOperations[] = {
    {"RemoveTree",
     [](const std::string& top, TreeWalk::Failure& failure, std::vector<std::string>&) {
       std::uintmax_t removed = 0;
       return TreeWalk::RemoveTree(top, removed, failure);
     }},
    {"RemoveContents",
     [](const std::string& top, TreeWalk::Failure& failure, std::vector<std::string>&) {
       return TreeWalk::RemoveContents(top, failure);
     }},
    {"Walk setting modes",
     [](const std::string& top, TreeWalk::Failure& failure, std::vector<std::string>&) {
       return TreeWalk::Walk(
           top, true,
           [](const TreeWalk::Entry& entry) {
             return entry.type() == TreeWalk::EntryType::kLink
                        ? std::error_code()
                        : entry.ChangeMode(TreeWalk::ModeChange::kSet, 0777);
           },
           failure);
     }},
    {"Copy walk",
     [](const std::string& top, TreeWalk::Failure& failure, std::vector<std::string>& listed) {
       TempDir copy;
       HeldFolder destination;
       std::error_code error;
       return destination.Open(copy.path(), error) &&
              TreeWalk::CopyWalk(
                  top, std::move(destination),
                  [&](const TreeWalk::CopyEntry& entry, HeldFolder&) { listed.push_back(entry.name()); },
                  [](const TreeWalk::Failure&) {}, failure);
     }},
};

TEST_F(TopUnderAttack, OnlyLinksOfRootAreFollowedToTheTop) {
  for (const Operation& op : kOperations) {
    Populate();
    ASSERT_FALSE(HasFatalFailure());
    TreeWalk::Failure failure;
    std::vector<std::string> listed;
    EXPECT_FALSE(op.run(Path("user/link/top"), failure, listed)) << op.name;
    EXPECT_EQ(failure.error, std::errc::operation_not_permitted) << op.name;
    EXPECT_FALSE(ListsVictim(listed)) << op.name;
    ExpectVictimUntouched(op.name);

    EXPECT_TRUE(op.run(Path("rootlink/top"), failure, listed))
        << op.name << ": " << failure.error.message();
  }
}

// The walk pauses once the top has been inspected; nobody exchanges the folder
// above it for the link; the call goes on with the top it inspected.
TEST_F(TopUnderAttack, ExchangeAfterTheTopWasInspected) {
  const struct Case {
    const Operation& op;
    const char* leftAt;  // what the call left in the real tree, now user/link/top
    int mode;            // its mode, -1 when gone
  } cases[] = {
      {kOperations[0], "user/link/top", -1},
      {kOperations[2], "user/link/top/sub/own", 0777},
  };
  for (const Case& c : cases) {
    Populate();
    ASSERT_FALSE(HasFatalFailure());
    const std::string top = Path("user/mid/top");
    bool exchanged = false;
    ASSERT_TRUE(TreeWalk::SetPauseHookForTesting([&](const std::string& path) {
      if (exchanged || path != top) return;
      exchanged = QvTest::RunInChildAs(nobody_, [&] {
                    return Exchange(Path("user/mid"), Path("user/link")) ? 0 : 1;
                  }) == 0;
    })) << "release build";
    TreeWalk::Failure failure;
    std::vector<std::string> listed;
    EXPECT_TRUE(c.op.run(top, failure, listed)) << c.op.name << ": " << failure.error.message();
    static_cast<void>(TreeWalk::SetPauseHookForTesting(nullptr));

    EXPECT_TRUE(exchanged) << c.op.name;
    ExpectVictimUntouched(c.op.name);
    EXPECT_EQ(QvTest::ModeOf(Path(c.leftAt)), c.mode) << c.op.name;
    ASSERT_TRUE(Exchange(Path("user/mid"), Path("user/link")));
  }
}

// Nobody exchanges the folder above the top with the link, over and over,
// while root repeats each call.
TEST_F(TopUnderAttack, ExchangeLoop) {
  const std::string mid = Path("user/mid");
  const std::string link = Path("user/link");
  const QvTest::ForkedBody attacker(
      [&] {
        for (;;) static_cast<void>(Exchange(mid, link));
        return 0;
      },
      nobody_);
  for (const Operation& op : kOperations) {
    for (int attempt = 0; attempt < 150; ++attempt) {
      Populate();
      ASSERT_FALSE(HasFatalFailure());
      TreeWalk::Failure failure;
      std::vector<std::string> listed;
      static_cast<void>(op.run(Path("user/mid/top"), failure, listed));
      const std::string label = std::string(op.name) + ", attempt " + std::to_string(attempt);
      ASSERT_FALSE(ListsVictim(listed)) << label;
      if (!ExpectVictimUntouched(label)) return;
    }
  }
}

}  // namespace
