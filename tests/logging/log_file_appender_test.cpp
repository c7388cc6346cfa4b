#include "logging/log_file_appender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>

#include "logging/qvlog_imp.h"
#include "support/forked_body.h"
#include "support/test_support.h"

namespace {

using namespace Quoventa::Log;
using QvTest::ForkedBody;
using QvTest::ReadFile;
using QvTest::TempDir;
using QvTest::WriteFile;
namespace fs = boost::filesystem;

constexpr uid_t kNobody = 65534;
constexpr long kMaxFileSize = 200 * 1024;  // the smallest size log4cplus accepts
constexpr int kWaitMs = 30000;             // a copy still running by then hangs

// A log that has already grown past the size limit, as any user who may write
// a shared 0666 log can make it.
std::string FullLog() {
  std::string text;
  for (int i = 0; text.size() <= kMaxFileSize + 4096; ++i) {
    text += "earlier line " + std::to_string(i) + "\n";
  }
  return text;
}

// Every line written to `log` and its backups, oldest backup first; what was
// planted among them (links, second names of other files) is no log.
std::string AllLines(const std::string& log) {
  std::string all;
  for (int number = 5; number >= 0; --number) {
    const std::string file = number == 0 ? log : log + "." + std::to_string(number);
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
    all += ReadFile(file).value_or("");
  }
  return all;
}

// Adds our rolling appender for `log` (lock file, five backups, the message
// only) to the logger "roll" and writes `line`; for a forked copy.
int WriteOneLine(const std::string& log, const char* line) {
  LogConfigurator::AddRollingFileAppender("roll", log.c_str(), Info, kMaxFileSize, 5, "%m%n",
                                          false);
  LoggerImp("roll").LogInfo(line);
  return 0;
}

// A folder shared by users, as the log folders are: sticky and writable by
// all, inside a temporary folder everyone may enter, and a victim beside it
// that only root may read or change.
class LogFileAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root and the other user nobody";
    chmod(dir_.path().c_str(), 0755);
    ASSERT_EQ(mkdir(folder().c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder().c_str(), 01777), 0);
    WriteFile(victim(), "precious");
    chmod(victim().c_str(), 0600);
    chmod(dir_.Join("victim").c_str(), 0700);
  }

  std::string folder() const { return dir_.Join("JORV"); }
  std::string log() const { return folder() + "/A.log"; }
  std::string victim() const { return dir_.Join("victim/file"); }

  void ExpectVictimUntouched(const std::string& row) {
    EXPECT_EQ(ReadFile(victim()), std::optional<std::string>("precious")) << row;
    struct stat st {};
    ASSERT_EQ(lstat(victim().c_str(), &st), 0) << row;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << row;
    EXPECT_EQ(st.st_uid, 0u) << row;
  }

  TempDir dir_;
};

// A user's process may not rename root's full log in the sticky shared folder;
// the earlier log stays and the user's line is appended to it.
TEST_F(LogFileAppenderTest, WhoMayNotRenameTheLogKeepsAppending) {
  const std::string earlier = FullLog();
  WriteFile(log(), earlier);
  ASSERT_EQ(chmod(log().c_str(), 0666), 0);
  ForkedBody user([&] { return WriteOneLine(log(), "from the user"); }, kNobody);
  ASSERT_EQ(user.WaitFor(kWaitMs), std::optional<int>(0));
  EXPECT_EQ(ReadFile(log()), std::optional<std::string>(earlier + "from the user\n"));
  EXPECT_FALSE(fs::exists(log() + ".1"));
}

// At the moment a roll has renamed the log and its name is free, the folder's
// owner plants a link (or a second name of root's file) there: root's lines
// never reach the victim, and none is lost.
TEST_F(LogFileAppenderTest, PlantAtTheNameARollFreesIsNeverWrittenThrough) {
  ASSERT_EQ(chown(folder().c_str(), kNobody, kNobody), 0);
  struct Case {
    const char* row;
    bool hard;
  } cases[] = {{"a link of the folder's owner", false}, {"a second name of root's file", true}};
  for (const Case& c : cases) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder())) {
      fs::remove(entry.path());
    }
    const std::string earlier = FullLog();
    WriteFile(log(), earlier);
    ASSERT_EQ(chmod(log().c_str(), 0666), 0);
    ASSERT_EQ(chown(log().c_str(), kNobody, kNobody), 0);
    const std::string fifo = dir_.Join("pause");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);  // root rolls as the folder's owner

    ForkedBody as_root([&] {
      setenv("QV_TEST_LOG_ROLL_PAUSE", fifo.c_str(), 1);
      WriteOneLine(log(), "rolled");
      LoggerImp("roll").LogInfo("after the roll");
      return 0;
    });
    const int pause = QvTest::OpenWhenReaderWaits(fifo, as_root, kWaitMs);
    EXPECT_GE(pause, 0) << c.row << ": the roll never stopped with the log's name free";
    if (pause >= 0) {
      if (c.hard) {
        EXPECT_EQ(link(victim().c_str(), log().c_str()), 0) << c.row;
      } else {
        EXPECT_EQ(symlink(victim().c_str(), log().c_str()), 0) << c.row;
        EXPECT_EQ(lchown(log().c_str(), kNobody, kNobody), 0) << c.row;
      }
      EXPECT_EQ(write(pause, "x", 1), 1);
      close(pause);
    }
    EXPECT_EQ(as_root.WaitFor(kWaitMs), std::optional<int>(0)) << c.row;
    ExpectVictimUntouched(c.row);
    EXPECT_EQ(AllLines(log()), earlier + "rolled\nafter the roll\n") << c.row;
  }
}

// The properties of log4cplus's rolling file appender keep their meaning when
// a configuration names it: size limit, number of backups, lock file, append.
TEST_F(LogFileAppenderTest, ConfigurationsOfLog4cplusFileAppendersStillWork) {
  const std::string config = dir_.Join("roll.properties");
  WriteFile(config,
            "log4cplus.logger.cfgroll=INFO, FILE\n"
            "log4cplus.additivity.cfgroll=false\n"
            "log4cplus.appender.FILE=log4cplus::RollingFileAppender\n"
            "log4cplus.appender.FILE.File=" + log() + "\n"
            "log4cplus.appender.FILE.Append=true\n"
            "log4cplus.appender.FILE.MaxFileSize=200KB\n"
            "log4cplus.appender.FILE.MaxBackupIndex=2\n"
            "log4cplus.appender.FILE.UseLockFile=true\n"
            "log4cplus.appender.FILE.layout=log4cplus::PatternLayout\n"
            "log4cplus.appender.FILE.layout.ConversionPattern=%m%n\n");
  WriteFile(log(), "kept\n");
  ASSERT_TRUE(LogConfigurator::Configure(config.c_str()));
  LoggerImp logger("cfgroll");
  std::string written = "kept\n";
  for (int i = 0; written.size() < 3 * kMaxFileSize; ++i) {
    const std::string line = "line " + std::to_string(i) + std::string(100, '.');
    logger.LogInfo(line.c_str());
    written += line + "\n";
  }
  EXPECT_TRUE(fs::exists(log() + ".lock"));
  EXPECT_TRUE(fs::exists(log() + ".2"));
  EXPECT_FALSE(fs::exists(log() + ".3")) << "two backups at most";
  for (const std::string& file : {log(), log() + ".1", log() + ".2"}) {
    EXPECT_LE(fs::file_size(file), static_cast<uintmax_t>(kMaxFileSize + 200)) << file;
  }
  const std::string kept = AllLines(log());
  ASSERT_LE(kept.size(), written.size());
  EXPECT_EQ(kept, written.substr(written.size() - kept.size())) << "the newest lines, in order";
  EXPECT_GT(kept.size(), 2 * static_cast<size_t>(kMaxFileSize));
}

}  // namespace
