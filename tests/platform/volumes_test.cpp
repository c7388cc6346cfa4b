/*
 * Checks mount-table reading and the per-volume property queries against a table file named by
 * QV_MOUNT_TABLE. The FakeMounts fixture makes a temporary tree and writes rows in the kernel's
 * mounts format whose mount points lie in it. Each query reads the table again, and a property can
 * be read only when the row's folder exists. Queries return a result carrying ok, value and error,
 * and FindVolumeOfPath maps a path to the row whose mount point is its longest whole-component
 * prefix.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "support/test_support.h"

namespace {

using namespace Quoventa::Platform::Volumes;

// A mount table whose rows name folders of a temporary tree; the folder of
// the "gone" row is never created, so its properties cannot be read.
class FakeMounts : public ::testing::Test {
 protected:
  // "rw/nested" is a mount point inside another, for the longest-prefix checks; "gone" is left out
  // of this list on purpose.
  void SetUp() override {
    for (const char* folder : {"rw", "ro", "usb", "proc", "System/Volumes/Data", "net",
                               "with space", "rw/nested"}) {
      boost::filesystem::create_directories(dir_.Join(folder));
    }
    // Each row has the six fields of the kernel table; "\040" is that table's octal escape for a
    // space, which the reader must decode.
    QvTest::WriteFile(table_, Row("/dev/qvtest1", "rw", "ext4", "rw,relatime") +
                                  Row("/dev/qvtest2", "ro", "ext4", "ro,noatime") +
                                  Row("/dev/qvtest3", "usb", "vfat", "rw,fmask=0022") +
                                  Row("proc", "proc", "proc", "rw,nosuid") +
                                  Row("/dev/qvtest4", "System/Volumes/Data", "ext4", "rw") +
                                  Row("server:/export", "net", "nfs4", "rw,vers=4.2") +
                                  Row("/dev/qvtest5", "with\\040space", "ext4", "rw") +
                                  Row("/dev/qvtest6", "gone", "ext4", "rw") +
                                  Row("/dev/qvtest7", "rw/nested", "exfat", "rw"));
  }

  std::string Row(const std::string& from, const std::string& on, const std::string& type,
                  const std::string& options) const {
    // Mount points are absolute paths under the temporary tree; the trailing "0 0" fills the last
    // two fields.
    return from + " " + dir_.path() + "/" + on + " " + type + " " + options + " 0 0\n";
  }

  // Rereads the whole table on each call and returns the row whose mount point equals that folder
  // exactly; no such row fails the test and yields a default entry.
  MountEntry Entry(const std::string& on) const {
    std::vector<MountEntry> entries;
    std::string error;
    EXPECT_TRUE(ReadMountTable(entries, error)) << error;
    for (const auto& e : entries) {
      if (e.on == dir_.Join(on)) return e;
    }
    ADD_FAILURE() << "no row for " << on;
    return {};
  }

  // Declaration order matters: table_ is built from dir_ and env_ from table_, so they must stay
  // in this order.
  QvTest::TempDir dir_;
  std::string table_ = dir_.Join("mounts");
  QvTest::ScopedEnv env_{"QV_MOUNT_TABLE", table_};
};

TEST_F(FakeMounts, TableRowsAreReadInOrderWithEscapesDecoded) {
  std::vector<MountEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadMountTable(entries, error)) << error;
  // All nine rows come back in file order, including the one whose folder was never created.
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].from, "/dev/qvtest1");
  EXPECT_EQ(entries[0].on, dir_.Join("rw"));
  EXPECT_EQ(entries[0].type, "ext4");
  EXPECT_EQ(entries[0].options, "rw,relatime");
  EXPECT_EQ(entries[6].on, dir_.Join("with space"));
  EXPECT_EQ(entries[8].on, dir_.Join("rw/nested"));
}

TEST(MountTable, MissingTableIsAnErrorAndLeavesEntriesAlone) {
  QvTest::TempDir dir;
  QvTest::ScopedEnv env("QV_MOUNT_TABLE", dir.Join("absent"));
  // One placeholder entry shows that a failed read leaves the vector as it was instead of clearing
  // it; the error must name the path tried.
  std::vector<MountEntry> entries(1);
  std::string error;
  EXPECT_FALSE(ReadMountTable(entries, error));
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_NE(error.find(dir.Join("absent")), std::string::npos) << error;
}

TEST(MountTable, DefaultIsTheKernelsTable) {
  QvTest::ScopedEnv env("QV_MOUNT_TABLE", std::nullopt);
  // Without the variable the kernel's table for this process is read, which must not be empty.
  EXPECT_EQ(MountTablePath(), "/proc/self/mounts");
  std::vector<MountEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadMountTable(entries, error)) << error;
  EXPECT_FALSE(entries.empty());
}

TEST_F(FakeMounts, PropertiesFollowTheRow) {
  struct Case {
    std::string on;
    bool readOnly, writable, browsable;
    std::optional<bool> internal;
    std::string name;
    bool caseSensitive;
  } cases[] = {
      {"rw", false, true, true, true, "rw", true},
      {"ro", true, false, true, true, "ro", true},
      {"usb", false, true, true, true, "usb", false},
      {"proc", false, true, false, std::nullopt, "proc", true},
      {"System/Volumes/Data", false, true, true, true, "Data", true},
      {"net", false, true, true, std::nullopt, "net", true},
      {"with space", false, true, true, true, "with space", true},
      {"rw/nested", false, true, true, true, "nested", false},
  };
  // By these rows, vfat and exfat report names as case-insensitive, proc is not browsable, proc
  // and nfs4 give no internal answer, and the name is the last path component, e.g. "Data" for
  // "System/Volumes/Data".
  for (const auto& c : cases) {
    const MountEntry entry = Entry(c.on);
    const auto readOnly = IsReadOnly(entry);
    const auto writable = IsWritable(entry);
    const auto browsable = IsBrowsable(entry);
    const auto internal = IsInternal(entry);
    const auto name = LocalizedName(entry);
    const auto capacity = AvailableCapacity(entry);
    const auto caseSensitive = SupportsCaseSensitiveNames(entry);
    for (const auto* ok : {&readOnly.ok, &writable.ok, &browsable.ok, &caseSensitive.ok}) {
      EXPECT_TRUE(*ok) << "on=" << c.on;
    }
    // Capacity must be readable, but its value depends on the disk, so only ok is checked.
    ASSERT_TRUE(internal.ok && name.ok && capacity.ok) << "on=" << c.on;
    EXPECT_EQ(readOnly.value, c.readOnly) << "on=" << c.on;
    EXPECT_EQ(writable.value, c.writable) << "on=" << c.on;
    EXPECT_EQ(browsable.value, c.browsable) << "on=" << c.on;
    EXPECT_EQ(internal.value, c.internal) << "on=" << c.on;
    EXPECT_EQ(name.value, c.name) << "on=" << c.on;
    EXPECT_EQ(caseSensitive.value, c.caseSensitive) << "on=" << c.on;
  }
}

TEST_F(FakeMounts, UnreachableMountPointCannotBeRead) {
  const MountEntry entry = Entry("gone");
  const std::string expected = "The volume at " + dir_.Join("gone") + " could not be read";
  for (const std::string& error :
       {IsReadOnly(entry).error, IsWritable(entry).error, IsBrowsable(entry).error,
        IsInternal(entry).error, LocalizedName(entry).error, AvailableCapacity(entry).error,
        SupportsCaseSensitiveNames(entry).error}) {
    // rfind at position 0 only tests that the error starts with the expected text; more detail may
    // follow.
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
  }
  EXPECT_FALSE(IsReadOnly(entry).ok);
  EXPECT_FALSE(AvailableCapacity(entry).ok);
  EXPECT_FALSE(IsInternal(entry).ok);
}

TEST_F(FakeMounts, VolumeOfPathIsTheLongestWholeComponentPrefix) {
  boost::filesystem::create_directories(dir_.Join("rw/nested/deep"));
  boost::filesystem::create_directories(dir_.Join("rwx"));
  boost::filesystem::create_directories(dir_.Join("rw/link-target"));
  // The link lies on "rw" but points into "rw/nested"; because links are resolved first,
  // "rw/nested" is the answer.
  boost::filesystem::create_symlink(dir_.Join("rw/nested"), dir_.Join("rw/link"));
  struct Case {
    std::string path;
    bool found;
    std::string on;
  } cases[] = {
      {dir_.Join("rw"), true, "rw"},
      {dir_.Join("rw/link-target"), true, "rw"},
      {dir_.Join("rw/nested/deep"), true, "rw/nested"},
      {dir_.Join("rw/link"), true, "rw/nested"},  // links are resolved first
      {dir_.Join("rwx"), false, ""},              // "rw" is no component prefix of "rwx"
      {dir_.Join("absent"), false, ""},
  };
  for (const auto& c : cases) {
    // The sentinel in from shows that a failed search leaves the entry untouched.
    MountEntry entry{"untouched", "", "", ""};
    std::string error;
    EXPECT_EQ(FindVolumeOfPath(c.path, entry, error), c.found) << "path=" << c.path;
    if (c.found) {
      EXPECT_EQ(entry.on, dir_.Join(c.on)) << "path=" << c.path;
    } else {
      EXPECT_EQ(entry.from, "untouched") << "path=" << c.path;
      EXPECT_FALSE(error.empty()) << "path=" << c.path;
    }
  }
}

TEST_F(FakeMounts, LaterRowOnTheSameMountPointWins) {
  // Two rows for one mount point: the later row must be the one found.
  QvTest::WriteFile(table_, Row("/dev/qvtest1", "rw", "ext4", "rw") +
                                Row("/dev/qvtest9", "rw", "vfat", "rw"));
  MountEntry entry;
  std::string error;
  ASSERT_TRUE(FindVolumeOfPath(dir_.Join("rw"), entry, error)) << error;
  EXPECT_EQ(entry.from, "/dev/qvtest9");
}

}  // namespace
