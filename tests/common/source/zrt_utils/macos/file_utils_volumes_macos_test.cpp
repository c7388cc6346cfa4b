/*
 * Tests the FileUtils volume queries against a mount table that the test writes itself.
 * QV_MOUNT_TABLE points at a file in a temporary folder, and each mount point in it names a folder
 * of that tree. SetUp makes the folders the rows refer to, Row formats one line, and Table
 * rewrites the whole file before a query. In these rows, vfat and exfat volumes count as
 * case-insensitive and ext4 ones do not. A row whose folder is missing makes the code log an error
 * and skip it, and CapturedLog lets the tests compare those lines.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <boost/filesystem.hpp>

#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/file_utils_volumes.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using namespace Quoventa::ZRTUtils;

// A mount table of rows that name folders of a temporary tree.
class Volumes : public QvTest::CapturedLog {
 protected:
  // Creates the folders the rows mount on; gone and absent are not created, which gives rows and
  // paths that cannot be reached.
  void SetUp() override {
    QvTest::CapturedLog::SetUp();
    for (const char* folder : {"disk", "ro", "usb", "stick", "proc", "System/Volumes/Data", "net"}) {
      boost::filesystem::create_directories(dir_.Join(folder));
    }
  }

  // Formats one table line from the device, mount point, type and options, plus two zero fields.
  // For example, Row("/dev/qvtest1", "disk", "ext4") gives "/dev/qvtest1 <dir_>/disk ext4 rw 0 0"
  // and a newline. "/" is kept as is, so only root rows point outside the tree.
  std::string Row(const std::string& from, const std::string& on, const std::string& type,
                  const std::string& options = "rw") const {
    const std::string mountPoint = on == "/" ? on : dir_.Join(on);
    return from + " " + mountPoint + " " + type + " " + options + " 0 0\n";
  }

  void Table(const std::string& rows) { QvTest::WriteFile(table_, rows); }

  // The lines written since the last call, as texts.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& line : TakeLines()) texts.push_back(line.text);
    return texts;
  }

  // Members are built in declaration order: dir_ must come before table_, which joins onto it, and
  // table_ before env_, which points the variable at it.
  QvTest::TempDir dir_;
  std::string table_ = dir_.Join("mounts");
  QvTest::ScopedEnv env_{"QV_MOUNT_TABLE", table_};
  FileUtils files_;  // the case-sensitivity queries are virtual
};

// The root volume is the last row on "/", so vfat then ext4 is case-sensitive. With no root row,
// one Error line is logged starting "[ CheckSuccess ]  No mounted volume holds /", and the answer
// is case-insensitive.
TEST_F(Volumes, DefaultDriveCaseSensitivityComesFromTheRootRow) {
  struct Case {
    std::string rows;
    bool insensitive;
    bool errorLine;
  } cases[] = {
      {Row("/dev/qvroot", "/", "ext4"), false, false},
      {Row("/dev/qvroot", "/", "vfat"), true, false},
      // The row mounted last on "/" is the root volume.
      {Row("/dev/qvroot", "/", "vfat") + Row("/dev/qvroot2", "/", "ext4"), false, false},
      // No root row: the answer cannot be read, and case-insensitive is assumed.
      {Row("/dev/qvtest1", "disk", "ext4"), true, true},
      {"", true, true},
  };
  for (const auto& c : cases) {
    Table(c.rows);
    EXPECT_EQ(files_.IsDefaultDriveCaseInsensitive(""), c.insensitive) << "rows=" << c.rows;
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), c.errorLine ? 1u : 0u) << "rows=" << c.rows;
    if (c.errorLine) {
      EXPECT_EQ(lines[0].level, LOGLEVEL_ERROR);
      // rfind(prefix, 0) == 0 checks only that the text starts with the prefix; the rest of the
      // message is not fixed here.
      EXPECT_EQ(lines[0].text.rfind("[ CheckSuccess ]  No mounted volume holds /", 0), 0u)
          << lines[0].text;
    }
  }
}

// Of six rows, only usb (vfat) and stick (exfat) are listed, in table order; stick's read-only
// option does not exclude it. The ext4 disk is case-sensitive, and proc and the cifs share are
// left out. gone has no folder, so it logs one line.
TEST_F(Volumes, CaseInsensitiveVolumesAreThoseWithAnInternalValueAndNoCaseSensitivity) {
  Table(Row("/dev/qvtest1", "disk", "ext4") + Row("/dev/qvtest2", "usb", "vfat") +
        Row("/dev/qvtest3", "stick", "exfat", "ro") + Row("proc", "proc", "proc") +
        Row("server:/export", "net", "cifs") + Row("/dev/qvtest4", "gone", "vfat"));
  EXPECT_EQ(files_.GetListOfCaseInsensitiveVolumes(""),
            (std::vector<std::string>{dir_.Join("usb"), dir_.Join("stick")}));
  // The unreachable row is skipped after its Error line.
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("[ CheckSuccess ]  The volume at " + dir_.Join("gone"), 0), 0u)
      << texts[0];

  // An empty table and a missing table both yield an empty list.
  Table("");
  EXPECT_TRUE(files_.GetListOfCaseInsensitiveVolumes("").empty());
  boost::filesystem::remove(table_);
  EXPECT_TRUE(files_.GetListOfCaseInsensitiveVolumes("").empty());
}

// The row that holds the path answers, so usb/sub inherits vfat's case-insensitivity with no log
// line. A path that does not exist gives false and one line.
TEST_F(Volumes, CheckCaseSensitiveAsksTheVolumeThatHoldsThePath) {
  Table(Row("/dev/qvtest1", "disk", "ext4") + Row("/dev/qvtest2", "usb", "vfat"));
  boost::filesystem::create_directories(dir_.Join("usb/sub"));
  EXPECT_TRUE(CheckCaseSensitive(dir_.Join("disk"), ""));
  EXPECT_FALSE(CheckCaseSensitive(dir_.Join("usb/sub"), ""));
  EXPECT_TRUE(Texts().empty());
  EXPECT_FALSE(CheckCaseSensitive(dir_.Join("absent"), ""));
  EXPECT_EQ(Texts().size(), 1u);
}

// Of six rows, the read-only ro and proc are ignored with a line each, and gone is logged by
// CheckSuccess and skipped. The other three come out in table order, each with exactly four keys.
// The System/Volumes/Data volume is labelled "Data - Data", while the others take their folder
// name.
TEST_F(Volumes, ListOfVolumesKeepsWritableBrowsableOnes) {
  Table(Row("/dev/qvtest1", "disk", "ext4") + Row("/dev/qvtest2", "ro", "ext4", "ro,noatime") +
        Row("proc", "proc", "proc") + Row("/dev/qvtest3", "System/Volumes/Data", "ext4") +
        Row("/dev/qvtest4", "gone", "ext4") + Row("/dev/qvtest5", "usb", "vfat"));
  const Json::Value volumes = FileUtils::GetListOfVolumes("TAG");
  ASSERT_TRUE(volumes.isArray());
  ASSERT_EQ(volumes.size(), 3u);
  struct Case {
    std::string path, identifier, label;
  } cases[] = {
      {dir_.Join("disk"), "/dev/qvtest1", "disk"},
      {dir_.Join("System/Volumes/Data"), "/dev/qvtest3", "Data - Data"},
      {dir_.Join("usb"), "/dev/qvtest5", "usb"},
  };
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(volumes[i]["path"].asString(), c.path);
    EXPECT_EQ(volumes[i]["identifier"].asString(), c.identifier) << "path=" << c.path;
    EXPECT_EQ(volumes[i]["label"].asString(), c.label) << "path=" << c.path;
    // Free space depends on the machine, so only its type is checked.
    EXPECT_TRUE(volumes[i]["freeMemory"].isUInt64()) << "path=" << c.path;
    EXPECT_EQ(volumes[i].size(), 4u) << "path=" << c.path;
  }
  // One line per row, in table order, including the CheckSuccess line for the unreachable row.
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "[ GetListOfVolumes ]  TAG Retrieved volume: /dev/qvtest1 at " +
                             dir_.Join("disk") + " ",
                         "[ GetListOfVolumes ]  TAG Ignored volume: /dev/qvtest2 at " +
                             dir_.Join("ro") + " ",
                         "[ GetListOfVolumes ]  TAG Ignored volume: proc at " + dir_.Join("proc") +
                             " ",
                         "[ GetListOfVolumes ]  TAG Retrieved volume: /dev/qvtest3 at " +
                             dir_.Join("System/Volumes/Data") + " ",
                         "[ CheckSuccess ]  The volume at " + dir_.Join("gone") +
                             " could not be read: No such file or directory ",
                         "[ GetListOfVolumes ]  TAG Retrieved volume: /dev/qvtest5 at " +
                             dir_.Join("usb") + " ",
                     }));
}

// When no row qualifies, or the table is empty or missing, the result is a null Json value, not an
// empty array.
TEST_F(Volumes, ListOfVolumesIsNullWhenNothingQualifies) {
  for (const std::string& rows :
       {Row("/dev/qvtest2", "ro", "ext4", "ro") + Row("proc", "proc", "proc"), std::string()}) {
    Table(rows);
    EXPECT_TRUE(FileUtils::GetListOfVolumes("").isNull()) << "rows=" << rows;
  }
  boost::filesystem::remove(table_);
  EXPECT_TRUE(FileUtils::GetListOfVolumes("").isNull());
}

// The name is the folder of the row holding the path, and the initials add "/Volumes/" in front of
// it. For example, usb/folder/file.txt gives "usb" and "/Volumes/usb". A file under no row fails
// without a line. A missing path under a row fails with a line from each call.
TEST_F(Volumes, VolumeNameAndInitialsOfAPath) {
  Table(Row("/dev/qvtest1", "disk", "ext4") + Row("/dev/qvtest5", "usb", "vfat"));
  QvTest::WriteFile(dir_.Join("usb/folder/file.txt"), "x");
  QvTest::WriteFile(dir_.Join("outside.txt"), "x");
  struct Case {
    std::string path;
    ZRTStatus status;
    std::string name;
    std::string line;
  } cases[] = {
      {dir_.Join("usb/folder/file.txt"), ZRT_STATUS_SUCCESS, "usb", ""},
      {dir_.Join("disk"), ZRT_STATUS_SUCCESS, "disk", ""},
      {dir_.Join("outside.txt"), ZRT_STATUS_INVALID_FILE_PATH, "", ""},  // no row holds it
      {dir_.Join("usb/absent"), ZRT_STATUS_INVALID_FILE_PATH, "",
       "[ GetVolumeNameOfPath ]   File path : " + dir_.Join("usb/absent") + " doesn't exist. "},
  };
  for (const auto& c : cases) {
    std::string name = "untouched";
    std::string initials = "untouched";
    EXPECT_EQ(FileUtils::GetVolumeNameOfPath(c.path, name, ""), c.status) << "path=" << c.path;
    EXPECT_EQ(FileUtils::GetPathInitialsWithVolumeForPath(c.path, initials, ""), c.status)
        << "path=" << c.path;
    const bool ok = c.status == ZRT_STATUS_SUCCESS;
    EXPECT_EQ(name, ok ? c.name : "untouched") << "path=" << c.path;
    EXPECT_EQ(initials, ok ? "/Volumes/" + c.name : "untouched") << "path=" << c.path;
    const auto texts = Texts();
    if (c.line.empty()) {
      EXPECT_TRUE(texts.empty()) << "path=" << c.path;
    } else {
      // Both calls log the same line under the GetVolumeNameOfPath prefix.
      EXPECT_EQ(texts, (std::vector<std::string>{c.line, c.line})) << "path=" << c.path;
    }
  }
}

}  // namespace
