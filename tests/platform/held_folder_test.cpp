#include "platform/held_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/build_settings.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using Quoventa::Platform::FileAccess;
using Quoventa::Platform::HeldFolder;
using Quoventa::Platform::ScopedFd;
using Quoventa::Platform::StagedEntry;
using QvTest::ReadFile;
using QvTest::TempDir;
using QvTest::WriteFile;

const char* AccessName(FileAccess access) {
  switch (access) {
    case FileAccess::kRead:
      return "read";
    case FileAccess::kCreateNew:
      return "create new";
    case FileAccess::kTruncate:
      return "truncate";
    case FileAccess::kAppend:
      return "append";
  }
  return "?";
}

// Only a regular file is opened, never through a link; only a file with one
// name is written, and an existing one is emptied only once it passed.
TEST(HeldFolder, OpenFileTakesOnlyAPlainFile) {
  TempDir dir;
  WriteFile(dir.Join("file"), "one");
  WriteFile(dir.Join("other"), "two");
  ASSERT_EQ(link(dir.Join("other").c_str(), dir.Join("twice").c_str()), 0);
  ASSERT_EQ(symlink(dir.Join("file").c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.Join("folder").c_str(), 0700), 0);
  HeldFolder folder;
  std::error_code error;
  ASSERT_TRUE(folder.Open(dir.path(), error)) << error.message();
  const struct Case {
    const char* name;
    FileAccess access;
    int error;  // 0: opened
  } cases[] = {
      {"file", FileAccess::kRead, 0},
      {"twice", FileAccess::kRead, 0},
      {"twice", FileAccess::kTruncate, EMLINK},
      {"twice", FileAccess::kAppend, EMLINK},
      {"link", FileAccess::kRead, ELOOP},
      {"link", FileAccess::kTruncate, ELOOP},
      {"fifo", FileAccess::kRead, EINVAL},
      {"fifo", FileAccess::kAppend, ENXIO},
      {"folder", FileAccess::kRead, EINVAL},
      {"folder", FileAccess::kTruncate, EISDIR},
      {"file", FileAccess::kCreateNew, EEXIST},
      {"missing", FileAccess::kRead, ENOENT},
      {"new", FileAccess::kCreateNew, 0},
  };
  for (const Case& c : cases) {
    error.clear();
    const ScopedFd file = folder.OpenFile(c.name, c.access, 0600, error);
    EXPECT_EQ(file.valid(), c.error == 0) << c.name << " " << AccessName(c.access);
    EXPECT_EQ(error.value(), c.error) << c.name << " " << AccessName(c.access);
  }
  EXPECT_EQ(ReadFile(dir.Join("other")), "two");
  EXPECT_EQ(ReadFile(dir.Join("file")), "one");
  EXPECT_EQ(QvTest::ModeOf(dir.Join("new")) & 0777, 0600);
}

// A staged entry is either renamed over its destination or gone: a failed
// commit, or none at all, leaves nothing behind; Keep leaves it on purpose.
TEST(StagedEntry, IsCommittedOrGone) {
  TempDir dir;
  WriteFile(dir.Join("target"), "old");
  WriteFile(dir.Join("busy/inside"), "x");
  ASSERT_EQ(symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
  HeldFolder folder;
  std::error_code error;
  ASSERT_TRUE(folder.Open(dir.path(), error)) << error.message();
  const QvTest::Tree before = QvTest::DescribeTree(dir.path());
  {
    StagedEntry staged(folder, "target", ".stage-%%%%");
    ASSERT_TRUE(staged.Write("new", 0640, error)) << error.message();
    EXPECT_EQ(staged.path().rfind(dir.Join(".stage-"), 0), 0u) << staged.path();
  }
  {
    StagedEntry staged(folder, "busy", ".stage-%%%%");
    ASSERT_TRUE(staged.Write("new", 0640, error)) << error.message();
    EXPECT_FALSE(staged.Commit(error));
  }
  EXPECT_EQ(QvTest::DescribeTree(dir.path()), before);
  {
    // Over a link: the link is replaced, its target keeps its contents.
    StagedEntry staged(folder, "link", ".stage-%%%%");
    ASSERT_TRUE(staged.Write("new", 0640, error)) << error.message();
    ASSERT_TRUE(staged.Commit(error)) << error.message();
  }
  EXPECT_EQ(QvTest::DescribeTree(dir.path()).at("link"), "file 0640 new");
  EXPECT_EQ(ReadFile(dir.Join("target")), "old");
  std::string kept;
  {
    StagedEntry staged(folder, "target", ".stage-%%%%");
    ASSERT_TRUE(staged.Write("keep", 0600, error)) << error.message();
    kept = staged.path();
    staged.Keep();
  }
  EXPECT_EQ(ReadFile(kept), "keep");
}

class StagedEntryPaused : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
    // What a file made 0644 shows, whatever the host's mask.
    old_mask_ = umask(022);
    std::error_code error;
    ASSERT_TRUE(folder_.Open(dir_.path(), error)) << error.message();
  }
  void TearDown() override {
    static_cast<void>(StagedEntry::SetPauseHookForTesting(nullptr));
    umask(old_mask_);
  }

  mode_t old_mask_ = 0;
  TempDir dir_;
  HeldFolder folder_;
};

// Ends the source of a copy running in `copier` and waits for the copy,
// however the test ends.
struct FinishedCopy {
  ~FinishedCopy() {
    writing.reset();
    if (copier.joinable()) copier.join();
  }
  ScopedFd& writing;
  std::thread& copier;
};

// Something put at the very name drawn for a staged file, just before the
// file is made there, is never opened: the file is made under another name
// and what was there stays as it was.
TEST_F(StagedEntryPaused, WhatLiesAtTheDrawnNameIsLeftAlone) {
  WriteFile(dir_.Join("outside"), "outside");
  const struct Case {
    const char* name;
    std::function<void(const std::string& at)> plant;
    std::string planted;  // DescribeTree's line for it
  } cases[] = {
      {"a file", [](const std::string& at) { QvTest::WriteFileWithMode(at, "planted", 0644); },
       "file 0644 planted"},
      {"a link",
       [&](const std::string& at) { ASSERT_EQ(symlink(dir_.Join("outside").c_str(), at.c_str()), 0); },
       "link " + dir_.Join("outside")},
  };
  for (const Case& c : cases) {
    std::string at;
    ASSERT_TRUE(StagedEntry::SetPauseHookForTesting([&](const std::string& drawn) {
      if (!at.empty()) return;
      at = drawn;
      c.plant(drawn);
    }));
    std::error_code error;
    {
      StagedEntry staged(folder_, "target", ".stage-%%%%");
      ASSERT_TRUE(staged.Write("new", 0640, error)) << c.name << ": " << error.message();
      EXPECT_NE(staged.path(), at) << c.name;
      ASSERT_TRUE(staged.Commit(error)) << c.name << ": " << error.message();
    }
    ASSERT_FALSE(at.empty()) << c.name;
    const QvTest::Tree tree = QvTest::DescribeTree(dir_.path());
    const std::string name = at.substr(dir_.path().size() + 1);
    EXPECT_EQ(tree.count(name) ? tree.at(name) : "gone", c.planted) << c.name;
    EXPECT_EQ(tree.at("target"), "file 0640 new") << c.name;
    EXPECT_EQ(ReadFile(dir_.Join("outside")), "outside") << c.name;
    ASSERT_EQ(unlink(at.c_str()), 0) << c.name;
  }
}

// While its data is still being written, a staged file is its owner's alone
// (0600), whatever mode it gets at the end: here its source is a pipe the test
// fills in two parts, and the mode is looked at in between.
TEST_F(StagedEntryPaused, IsOwnersAloneWhileWritten) {
  std::promise<std::string> drawn;
  bool told = false;
  ASSERT_TRUE(StagedEntry::SetPauseHookForTesting([&](const std::string& path) {
    if (!told) drawn.set_value(path);
    told = true;
  }));
  std::future<std::string> name = drawn.get_future();
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ScopedFd reading(ends[0]);
  ScopedFd writing(ends[1]);
  std::error_code error;
  bool copied = false;
  std::thread copier([&] {
    StagedEntry staged(folder_, "target", ".stage-%%%%");
    copied = staged.CopyFrom(reading.get(), 0644, error) && staged.Commit(error);
  });
  const FinishedCopy finished{writing, copier};
  ASSERT_EQ(name.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::string path = name.get();
  ASSERT_EQ(write(writing.get(), "first ", 6), 6);
  // Once the first part is in the file, the copy waits for the rest.
  struct stat st {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((lstat(path.c_str(), &st) != 0 || st.st_size < 6) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(st.st_size, 6);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(write(writing.get(), "second", 6), 6);
  writing.reset();
  copier.join();
  EXPECT_TRUE(copied) << error.message();
  EXPECT_EQ(QvTest::DescribeTree(dir_.path()), (QvTest::Tree{{"target", "file 0644 first second"}}));
}

// What the staged file looked like the moment a write of Write crossed the
// file-size limit: set by the SIGXFSZ handler, which may call only
// async-signal-safe functions, so it reads from and writes to these alone.
struct CrossedLimit {
  int folder = -1;
  char name[64] = {};
  volatile sig_atomic_t seen = 0;
  volatile mode_t mode = 0;
  volatile off_t size = 0;
};
CrossedLimit crossed;

void LookAtTheStagedFile(int) {
  struct stat st {};
  if (fstatat(crossed.folder, crossed.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  crossed.mode = st.st_mode & 07777;
  crossed.size = st.st_size;
  crossed.seen = 1;
}

// Write too keeps a staged file its owner's alone while the data goes in: in a
// copy of the test whose file-size limit stops the data half way, the file is
// looked at from inside the write that crosses the limit.
TEST_F(StagedEntryPaused, WriteIsOwnersAloneWhileWriting) {
  constexpr off_t kLimit = 4096;
  const std::string data(3 * kLimit, 'x');
  struct Seen {
    bool wrote;
    int error;
    bool looked;
    unsigned mode;
    long long size;
  } seen{};
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ScopedFd reading(ends[0]);
  ScopedFd writing(ends[1]);
  const std::optional<int> status = QvTest::RunInChildWithin(30000, [&] {
    crossed.folder = folder_.fd();
    if (!StagedEntry::SetPauseHookForTesting([](const std::string& path) {
          const std::string name = path.substr(path.rfind('/') + 1);
          std::snprintf(crossed.name, sizeof crossed.name, "%s", name.c_str());
        })) {
      return 1;
    }
    struct sigaction look {};
    look.sa_handler = LookAtTheStagedFile;
    const rlimit limit{static_cast<rlim_t>(kLimit), static_cast<rlim_t>(kLimit)};
    if (sigaction(SIGXFSZ, &look, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    StagedEntry staged(folder_, "target", ".stage-%%%%");
    std::error_code error;
    Seen result{};
    result.wrote = staged.Write(data, 0644, error);
    result.error = error.value();
    result.looked = crossed.seen != 0;
    result.mode = crossed.mode;
    result.size = crossed.size;
    return write(writing.get(), &result, sizeof result) == sizeof result ? 0 : 3;
  });
  ASSERT_EQ(status, std::optional<int>(0)) << "1: no hook; 2: no handler or limit; 3: no report";
  writing.reset();
  ASSERT_EQ(read(reading.get(), &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  EXPECT_FALSE(seen.wrote);
  EXPECT_EQ(seen.error, EFBIG);
  ASSERT_TRUE(seen.looked) << "the limit was never crossed";
  EXPECT_EQ(seen.size, kLimit);
  EXPECT_EQ(seen.mode, 0600u) << std::oct << seen.mode;
}

// Missing folders are made one by one in the folder above them, held.
TEST(HeldFolder, OpenOrCreateMakesTheMissingChain) {
  TempDir dir;
  WriteFile(dir.Join("a/file"), "x");
  const struct Case {
    const char* path;
    bool ok;
    int created;
    int error;
  } cases[] = {
      {"a/b/c", true, 2, 0},
      {"a/b/c", true, 0, 0},
      {"a/file/c", false, 0, ENOTDIR},
      {"a/file", false, 0, ENOTDIR},
  };
  for (const Case& c : cases) {
    HeldFolder folder;
    int created = 0;
    std::error_code error;
    EXPECT_EQ(folder.OpenOrCreate(dir.Join(c.path), created, error), c.ok) << c.path;
    EXPECT_EQ(created, c.created) << c.path;
    EXPECT_EQ(error.value(), c.error) << c.path;
  }
  EXPECT_EQ(QvTest::DescribeTree(dir.Join("a")).count("b/c"), 1u);
}

}  // namespace
