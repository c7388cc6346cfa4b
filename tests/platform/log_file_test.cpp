#include "platform/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/build_settings.h"
#include "support/child_process.h"
#include "support/forked_body.h"
#include "support/test_support.h"

namespace {

using Quoventa::Platform::LogFile;
using Quoventa::Platform::LogFileOptions;
using QvTest::ForkedBody;
using QvTest::ReadFile;
using QvTest::TempDir;
using QvTest::WriteFile;
namespace fs = boost::filesystem;
namespace BuildSettings = Quoventa::Platform::BuildSettings;

constexpr uid_t kNobody = 65534;
constexpr std::uint64_t kMaxSize = 100;
constexpr int kWaitMs = 30000;  // a forked copy or thread still running by then hangs

std::unique_ptr<LogFile> OpenLog(const std::string& path, const LogFileOptions& options) {
  std::string error;
  std::unique_ptr<LogFile> log = LogFile::Open(path, options, error);
  EXPECT_TRUE(log) << path << ": " << error;
  return log;
}

void Append(LogFile& log, const std::string& text) {
  std::string error;
  EXPECT_TRUE(log.Append(text, error)) << error;
}

LogFileOptions Rolling(int backups) {
  LogFileOptions options;
  options.use_lock_file = true;
  options.max_size = kMaxSize;
  options.max_backups = backups;
  return options;
}

std::string Line(int number) { return "line " + std::to_string(number) + std::string(40, '.') + "\n"; }

// A line of writer `writer` that tells whether it arrived whole.
std::string WriterLine(int writer, int number) {
  char line[32];
  std::snprintf(line, sizeof line, "w%02d n%04d whole\n", writer, number);
  return line;
}

// The owner of a file that the calling thread creates in `folder` now (and
// removes again); nullopt when it cannot create one.
std::optional<uid_t> OwnerOfANewFile(const std::string& folder) {
  const std::string path = folder + "/made." + std::to_string(syscall(SYS_gettid));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  close(fd);
  unlink(path.c_str());
  if (!ok) return std::nullopt;
  return st.st_uid;
}

// Reads one byte from `fd` within kWaitMs; false when none comes.
bool ReadySignal(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  return poll(&ready, 1, kWaitMs) == 1 && read(fd, &byte, 1) == 1;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = umask(0022); }
  void TearDown() override { umask(old_mask_); }
  std::string log() const { return dir_.Join("A.log"); }

  TempDir dir_;
  mode_t old_mask_ = 0;
};

// Backups move up one number per roll, the oldest beyond the limit goes, the
// new file keeps the mode of the one it replaces, and every kept line is in
// order with none missing between the oldest kept and the newest.
TEST_F(LogFileTest, RollsShiftBackupsAndKeepTheMode) {
  WriteFile(log(), "");
  ASSERT_EQ(chmod(log().c_str(), 0666), 0);
  std::unique_ptr<LogFile> file = OpenLog(log(), Rolling(2));
  ASSERT_TRUE(file);
  std::string written;
  for (int i = 0; i < 12; ++i) {
    Append(*file, Line(i));
    written += Line(i);
  }
  EXPECT_TRUE(fs::exists(log() + ".2"));
  EXPECT_FALSE(fs::exists(log() + ".3"));
  const std::string kept = ReadFile(log() + ".2").value_or("") +
                           ReadFile(log() + ".1").value_or("") + ReadFile(log()).value_or("");
  ASSERT_LE(kept.size(), written.size());
  EXPECT_EQ(kept, written.substr(written.size() - kept.size()));
  for (const std::string& path : {log(), log() + ".1", log() + ".2"}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0666u) << path;
    EXPECT_LE(static_cast<std::uint64_t>(st.st_size), kMaxSize + Line(0).size()) << path;
  }
}

// Something that is not a backup holds a backup's name: the roll passes over
// that number and uses the next, leaves the entry as it is, and keeps every
// line in order.
TEST_F(LogFileTest, ANameInTheWayIsPassedOver) {
  ASSERT_TRUE(fs::create_directories(log() + ".2/held"));
  WriteFile(log() + ".1", "older log\n");
  std::unique_ptr<LogFile> file = OpenLog(log(), Rolling(2));
  ASSERT_TRUE(file);
  std::string written;
  for (int i = 0; i < 4; ++i) {
    Append(*file, Line(i));
    written += Line(i);
  }
  EXPECT_TRUE(fs::is_directory(log() + ".2/held"));
  EXPECT_FALSE(fs::exists(log() + ".4"));
  EXPECT_EQ(ReadFile(log() + ".3").value_or("") + ReadFile(log() + ".1").value_or("") +
                ReadFile(log()).value_or(""),
            "older log\n" + written);
  EXPECT_LE(fs::file_size(log()), kMaxSize + Line(0).size());
}

// A writer that finds the log rolled by another process writes on into the
// file that has the name, not into the backup it still holds open.
TEST_F(LogFileTest, AnotherProcessesRollIsFollowed) {
  std::unique_ptr<LogFile> first = OpenLog(log(), Rolling(3));
  std::unique_ptr<LogFile> second = OpenLog(log(), Rolling(3));
  ASSERT_TRUE(first && second);
  Append(*second, "second before\n");
  for (int i = 0; i < 3; ++i) Append(*first, Line(i));
  ASSERT_TRUE(fs::exists(log() + ".1"));
  Append(*second, "second after\n");
  const std::string current = ReadFile(log()).value_or("");
  EXPECT_NE(current.find("second after\n"), std::string::npos) << current;
}

// Append false empties the file once it is opened; without immediate flush
// (and lock) the lines are written when flushed or when the file is closed.
TEST_F(LogFileTest, AppendAndImmediateFlushOptions) {
  WriteFile(log(), "earlier\n");
  LogFileOptions options;
  options.append = false;
  options.immediate_flush = false;
  std::unique_ptr<LogFile> file = OpenLog(log(), options);
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadFile(log()), std::optional<std::string>(""));
  Append(*file, "gathered\n");
  EXPECT_EQ(ReadFile(log()), std::optional<std::string>(""));
  std::string error;
  EXPECT_TRUE(file->Flush(error)) << error;
  EXPECT_EQ(ReadFile(log()), std::optional<std::string>("gathered\n"));
  Append(*file, "at the close\n");
  file.reset();
  EXPECT_EQ(ReadFile(log()), std::optional<std::string>("gathered\nat the close\n"));
}

// Only a regular file with one name is written, never through a link; a
// folder reached through a link another user owns is not written at all.
TEST_F(LogFileTest, RefusesWhatWasPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's links";
  WriteFile(dir_.Join("victim"), "precious");
  ASSERT_EQ(mkdir(dir_.Join("real").c_str(), 0777), 0);
  struct Case {
    const char* row;
    std::string path;
    std::function<void()> plant;
  } cases[] = {
      {"a link", log(), [&] { ASSERT_EQ(symlink(dir_.Join("victim").c_str(), log().c_str()), 0); }},
      {"a second name", log(), [&] { ASSERT_EQ(link(dir_.Join("victim").c_str(), log().c_str()), 0); }},
      {"a folder of another user's link", dir_.Join("via/A.log"),
       [&] {
         ASSERT_EQ(symlink(dir_.Join("real").c_str(), dir_.Join("via").c_str()), 0);
         ASSERT_EQ(lchown(dir_.Join("via").c_str(), kNobody, kNobody), 0);
       }},
  };
  for (const Case& c : cases) {
    fs::remove(log());
    fs::remove(dir_.Join("via"));
    c.plant();
    std::string error;
    EXPECT_FALSE(LogFile::Open(c.path, LogFileOptions{}, error)) << c.row;
    EXPECT_FALSE(error.empty()) << c.row;
    EXPECT_EQ(ReadFile(dir_.Join("victim")), std::optional<std::string>("precious")) << c.row;
    EXPECT_TRUE(fs::is_empty(dir_.Join("real"))) << c.row;
  }
}

// In a folder another user owns, root's roll creates the new file as that
// user and the folder's group.
TEST_F(LogFileTest, RootRollsInAnotherUsersFolderAsThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root and the other user nobody";
  const std::string folder = dir_.Join("theirs");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
  std::unique_ptr<LogFile> file = OpenLog(folder + "/A.log", Rolling(1));
  ASSERT_TRUE(file);
  for (int i = 0; i < 4; ++i) Append(*file, Line(i));
  for (const std::string& path : {folder + "/A.log", folder + "/A.log.1", folder + "/A.log.lock"}) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, kNobody) << path;
    EXPECT_EQ(st.st_gid, kNobody) << path;
  }
  EXPECT_EQ(geteuid(), 0u);
  EXPECT_EQ(getegid(), 0u);
}

// While a thread rolls a log in another user's folder, as that user and that
// user's group alone, every other thread of the process stays root: at the
// moment the roll is held, and then over some hundred rolls.
TEST_F(LogFileTest, ARollAsTheFoldersOwnerLeavesOtherThreadsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root and the other user nobody";
  if (!BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "needs the test hooks' roll pause";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string theirs = dir_.Join("theirs");
  const std::string shared = dir_.Join("shared");
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string fifo = dir_.Join("pause");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);  // the roll opens it as the folder's owner
  QvTest::ScopedEnv pause("QV_TEST_LOG_ROLL_PAUSE", fifo);
  std::unique_ptr<LogFile> file = OpenLog(theirs + "/A.log", Rolling(1));
  ASSERT_TRUE(file);

  std::atomic<pid_t> logger_id{0};
  std::atomic<bool> done{false};
  std::thread logger([&] {
    logger_id = static_cast<pid_t>(syscall(SYS_gettid));
    for (int i = 0; i < 1500; ++i) Append(*file, Line(i));
    done = true;
  });
  const int held = QvTest::OpenWhenReaderWaits(fifo, [&] { return done.load(); }, kWaitMs);
  EXPECT_GE(held, 0) << "the roll never paused";
  if (held >= 0) {
    EXPECT_EQ(OwnerOfANewFile(shared), std::optional<uid_t>(0)) << "while the roll is held";
    const std::optional<QvTest::ProcessIds> rolling = QvTest::ReadProcessIds(logger_id);
    EXPECT_TRUE(rolling && rolling->effective_uid == kNobody && rolling->groups == "65534")
        << "the rolling thread: uid " << (rolling ? rolling->effective_uid : 0) << ", groups "
        << (rolling ? rolling->groups : "?");
    EXPECT_EQ(write(held, "x", 1), 1);
    close(held);
  }
  int made = 0;
  int not_root = 0;
  while (!done) {
    ++made;
    if (OwnerOfANewFile(shared) != std::optional<uid_t>(0)) ++not_root;
  }
  logger.join();
  EXPECT_EQ(not_root, 0) << "of " << made << " files made while the other thread rolled";
  EXPECT_EQ(geteuid(), 0u);
}

// Twenty processes write one log at once (a limit of 200 KB, three backups,
// the lock file on): every line is kept once and whole, and no file grows past
// twice the limit, because a line that waited in vain for the lock neither
// keeps the later lines from taking it nor stops a roll.
TEST_F(LogFileTest, TwentyWritersKeepEveryLineOnceAndTheLimit) {
  constexpr int kWriters = 20;
  constexpr int kLines = 2000;
  LogFileOptions options;
  options.use_lock_file = true;
  options.max_size = 200 * 1024;
  options.max_backups = 3;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<std::unique_ptr<ForkedBody>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<ForkedBody>(
        [&, w] {
          close(gate[1]);
          char byte = 0;
          if (read(gate[0], &byte, 1) != 0) return 3;  // all start once the gate closes
          std::string error;
          std::unique_ptr<LogFile> file = LogFile::Open(log(), options, error);
          if (!file) return 1;
          for (int n = 0; n < kLines; ++n) {
            if (!file->Append(WriterLine(w, n), error)) return 2;
          }
          return 0;
        },
        std::nullopt, dir_.Join("stderr." + std::to_string(w))));
  }
  close(gate[0]);
  close(gate[1]);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(writers[w]->WaitFor(kWaitMs), std::optional<int>(0)) << "writer " << w;
  }

  std::map<std::string, int> seen;
  for (const std::string& path : {log(), log() + ".1", log() + ".2", log() + ".3"}) {
    if (!fs::exists(path)) continue;
    EXPECT_LE(fs::file_size(path), 2 * options.max_size) << path;
    const std::string text = ReadFile(path).value_or("");
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) ++seen[line + "\n"];
  }
  EXPECT_FALSE(fs::exists(log() + ".4"));
  int once = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kLines; ++n) once += seen[WriterLine(w, n)] == 1 ? 1 : 0;
  }
  EXPECT_EQ(once, kWriters * kLines);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines)) << "torn or repeated lines";
}

// Nobody can stop root's rolls in a shared folder: neither a read lock on the
// lock file (which everyone may read) held for the whole run, nor entries at
// every backup name, which the roll passes over and leaves as they are. The log
// stays under twice its limit and the newest lines are kept in order.
TEST_F(LogFileTest, OthersCannotStopARoll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root and the other user nobody";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string shared = dir_.Join("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir_.Join("victim");
  WriteFile(victim, "precious");
  const std::string log = shared + "/A.log";
  constexpr int kBackups = 3;
  constexpr std::uint64_t kLimit = 1000;
  enum class Plant { kReadLock, kFolder, kFile, kLink };
  struct Case {
    const char* row;
    Plant plant;
  } cases[] = {
      {"a read lock held throughout", Plant::kReadLock},
      {"another user's folder at every backup name", Plant::kFolder},
      {"another user's file at every backup name", Plant::kFile},
      {"another user's link at every backup name", Plant::kLink},
  };
  for (const Case& c : cases) {
    for (const fs::directory_entry& entry : fs::directory_iterator(shared)) {
      fs::remove_all(entry.path());
    }
    for (int n = 1; n <= kBackups; ++n) {
      const std::string planted = log + "." + std::to_string(n);
      switch (c.plant) {
        case Plant::kReadLock:
          continue;
        case Plant::kFolder:
          ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
          break;
        case Plant::kFile:
          WriteFile(planted, "theirs");
          break;
        case Plant::kLink:
          ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
          break;
      }
      ASSERT_EQ(lchown(planted.c_str(), kNobody, kNobody), 0);
    }
    LogFileOptions options;
    options.use_lock_file = true;
    options.max_size = kLimit;
    options.max_backups = kBackups;
    std::unique_ptr<LogFile> file = OpenLog(log, options);
    ASSERT_TRUE(file) << c.row;
    std::unique_ptr<ForkedBody> locker;
    if (c.plant == Plant::kReadLock) {
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      locker = std::make_unique<ForkedBody>(
          [&] {
            const int fd = open((log + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
            struct flock range {};
            range.l_type = F_RDLCK;
            range.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, F_OFD_SETLK, &range) != 0) return 1;
            if (write(ready[1], "r", 1) != 1) return 2;
            for (;;) pause();
          },
          kNobody);
      close(ready[1]);
      const bool locked = ReadySignal(ready[0]);
      close(ready[0]);
      ASSERT_TRUE(locked) << c.row << ": the other user could not lock the lock file";
    }
    std::string written;
    for (int i = 0; i < 200; ++i) {
      Append(*file, Line(i));
      written += Line(i);
    }
    locker.reset();

    EXPECT_LE(fs::file_size(log), 2 * kLimit) << c.row;
    std::string kept;
    for (int n = 2 * kBackups; n >= 1; --n) {
      const std::string backup = log + "." + std::to_string(n);
      struct stat st {};
      if (lstat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
        EXPECT_LE(static_cast<std::uint64_t>(st.st_size), 2 * kLimit) << c.row << " " << backup;
        kept += ReadFile(backup).value_or("");
      }
    }
    kept += ReadFile(log).value_or("");
    ASSERT_LE(kept.size(), written.size()) << c.row;
    EXPECT_GT(kept.size(), kBackups * kLimit) << c.row;
    EXPECT_EQ(kept, written.substr(written.size() - kept.size())) << c.row;
    for (int n = 1; c.plant != Plant::kReadLock && n <= kBackups; ++n) {
      const std::string planted = log + "." + std::to_string(n);
      struct stat st {};
      ASSERT_EQ(lstat(planted.c_str(), &st), 0) << c.row << " " << planted;
      EXPECT_EQ(st.st_uid, kNobody) << c.row << " " << planted;
      const bool as_planted = c.plant == Plant::kFolder ? S_ISDIR(st.st_mode) && fs::is_empty(planted)
                              : c.plant == Plant::kFile
                                  ? ReadFile(planted) == std::optional<std::string>("theirs")
                                  : S_ISLNK(st.st_mode);
      EXPECT_TRUE(as_planted) << c.row << " " << planted;
    }
    EXPECT_EQ(ReadFile(victim), std::optional<std::string>("precious")) << c.row;
  }
}

// Two processes roll at once: one is held in its roll with the log's name free
// and the lock taken, while the other, whose file that roll has just made the
// backup, waits in vain for the lock. It writes on into the file that has the
// name and does not roll its file a second time (with a single backup that
// would remove it): no line is lost.
TEST_F(LogFileTest, TwoRollsAtOnceLoseNoLine) {
  if (!BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "needs the test hooks' roll pause";
  std::string earlier;
  for (int i = 0; earlier.size() <= 2 * kMaxSize; ++i) earlier += Line(i);
  WriteFile(log(), earlier);
  std::unique_ptr<LogFile> second = OpenLog(log(), Rolling(1));
  ASSERT_TRUE(second);
  const std::string fifo = dir_.Join("pause");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ForkedBody first([&] {
    setenv("QV_TEST_LOG_ROLL_PAUSE", fifo.c_str(), 1);
    std::string error;
    std::unique_ptr<LogFile> file = LogFile::Open(log(), Rolling(1), error);
    return file && file->Append("first\n", error) ? 0 : 1;
  });
  const int held = QvTest::OpenWhenReaderWaits(fifo, first, kWaitMs);
  ASSERT_GE(held, 0) << "the roll never paused";
  Append(*second, "second\n");
  EXPECT_EQ(write(held, "x", 1), 1);
  close(held);
  EXPECT_EQ(first.WaitFor(kWaitMs), std::optional<int>(0));
  EXPECT_EQ(ReadFile(log() + ".1"), std::optional<std::string>(earlier));
  EXPECT_EQ(ReadFile(log()), std::optional<std::string>("second\nfirst\n"));
}

// On a full disk a line that does not fit leaves nothing of itself behind: the
// file is cut back to where the line began and the failure is reported, and
// once there is room again the next line starts a line of its own.
TEST_F(LogFileTest, AFullDiskLeavesNoTornLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  // A mount namespace of this test's own, so the mount never outlives it.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "cannot make a mount namespace here: " << std::strerror(errno);
  }
  const std::string disk = dir_.Join("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string path = disk + "/A.log";
  LogFileOptions options;
  options.use_lock_file = true;
  std::unique_ptr<LogFile> file = OpenLog(path, options);
  ASSERT_TRUE(file);
  Append(*file, "start\n");
  // Fill every block but the rest of the log's first one.
  const std::string filler = disk + "/filler";
  const int fill = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fill, 0);
  const std::string block(4096, 'f');
  while (write(fill, block.data(), block.size()) > 0) {
  }
  close(fill);

  std::string error;
  EXPECT_FALSE(file->Append("FIRST " + std::string(3 * block.size(), 'x') + "\n", error));
  EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
  EXPECT_EQ(ReadFile(path), std::optional<std::string>("start\n"));
  ASSERT_EQ(unlink(filler.c_str()), 0);
  Append(*file, "SECOND\n");
  EXPECT_EQ(ReadFile(path), std::optional<std::string>("start\nSECOND\n"));
}

}  // namespace
