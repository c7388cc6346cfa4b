#include "platform/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <functional>

#include "support/test_support.h"

namespace {

using Quoventa::Platform::LogFile;
using Quoventa::Platform::LogFileOptions;
using QvTest::ReadFile;
using QvTest::TempDir;
using QvTest::WriteFile;
namespace fs = boost::filesystem;

constexpr uid_t kNobody = 65534;
constexpr std::uint64_t kMaxSize = 100;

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

// Something that cannot be moved holds a backup's name: the roll replaces no
// name and stops, and the log is appended to instead of losing a backup.
TEST_F(LogFileTest, ANameInTheWayStopsTheRollAndLosesNothing) {
  ASSERT_TRUE(fs::create_directories(log() + ".2/held"));
  WriteFile(log() + ".1", "older log\n");
  std::unique_ptr<LogFile> file = OpenLog(log(), Rolling(2));
  ASSERT_TRUE(file);
  std::string written;
  for (int i = 0; i < 6; ++i) {
    Append(*file, Line(i));
    written += Line(i);
  }
  EXPECT_EQ(ReadFile(log() + ".1"), std::optional<std::string>("older log\n"));
  EXPECT_EQ(ReadFile(log()), std::optional<std::string>(written));
  EXPECT_TRUE(fs::is_directory(log() + ".2/held"));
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

}  // namespace
