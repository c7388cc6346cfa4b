/*
 * Tests the FileSystemUtil query, creation and removal helpers for three path forms: std::string,
 * std::wstring and boost path. A typed suite builds one tree of files, folders, links, a self-loop
 * link and a FIFO in a temporary folder, and Form turns UTF-8 text into each form, so one case
 * table runs against every overload. Results are checked together with the count of Warn lines
 * each call writes, read from the captured log through WarnLines. Two scoped guards force
 * refusals, one by dropping privileges and one by making a folder immutable, and both restore the
 * state when they are destroyed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/filesystem.hpp>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

namespace fs = boost::filesystem;
using Quoventa::ZRTUtils::FileSystemUtil;
using QvTest::LogLine;
using QvTest::TempDir;
using QvTest::WriteFile;

// The path of the form under test, from UTF-8 text.
template <typename P>
P Form(const std::string& utf8);
template <>
std::string Form(const std::string& utf8) { return utf8; }
template <>
std::wstring Form(const std::string& utf8) {
  return Quoventa::ZRTUtils::StringUtils::StringToWString(utf8, "");
}
template <>
fs::path Form(const std::string& utf8) { return fs::path(utf8); }

// Uses lstat, so a link reports its own mode, and keeps the special bits along with the permission
// bits. A failed lstat is recorded as a test failure and yields 0 from the zeroed stat.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Uses lstat, so a dangling link counts as present.
bool EntryThere(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Lines at Warn that carry the function's prefix and `piece`.
size_t WarnLines(const std::vector<LogLine>& lines, const std::string& function, const std::string& piece) {
  size_t count = 0;
  for (const LogLine& line : lines) {
    // The prefix must open the text, including its two trailing spaces, while piece may appear
    // anywhere. For example, "[ IsEmpty ]  T Exception occurred: x" counts for IsEmpty with the
    // piece "Exception occurred:".
    if (line.level == LOGLEVEL_WARN && line.text.rfind("[ " + function + " ]  ", 0) == 0 &&
        line.text.find(piece) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// Runs the rest of a test as the unprivileged user "nobody" when it runs as
// root, so that permission refusals happen; the effective ids come back on
// destruction.
class ScopedUnprivileged {
 public:
  // Without root, nothing changes and switched_ stays false, so callers check geteuid afterwards
  // to learn whether the drop happened.
  explicit ScopedUnprivileged(const std::string& folder) {
    if (geteuid() != 0) return;
    // The folder is handed to the target id first, so that user can create and remove entries in
    // it.
    EXPECT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    // The group is changed before the user, because a process that is no longer effectively root
    // could not change its group afterwards.
    EXPECT_EQ(setegid(kNobody), 0);
    EXPECT_EQ(seteuid(kNobody), 0);
    switched_ = true;
  }
  ~ScopedUnprivileged() {
    if (!switched_) return;
    // The user id is restored first, since root rights are needed to set the group back.
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
  }
  ScopedUnprivileged(const ScopedUnprivileged&) = delete;
  ScopedUnprivileged& operator=(const ScopedUnprivileged&) = delete;

 private:
  // Used as both the user and the group id.
  static constexpr uid_t kNobody = 65534;
  bool switched_ = false;
};

template <typename P>
class FileSystemForms : public QvTest::CapturedLog {
 protected:
  // caf\xC3\xA9 is a UTF-8 name with a non-ASCII character, which checks the conversion for every
  // form. loop is a link to itself, so resolving it fails.
  void SetUp() override {
    CapturedLog::SetUp();
    WriteFile(At("file"), "contents");
    WriteFile(At("empty"), "");
    WriteFile(At("caf\xC3\xA9"), "x");
    WriteFile(At("dir/entry"), "x");
    fs::create_directory(At("emptydir"));
    ASSERT_EQ(symlink(At("dir").c_str(), At("linkdir").c_str()), 0);
    ASSERT_EQ(symlink(At("file").c_str(), At("linkfile").c_str()), 0);
    ASSERT_EQ(symlink(At("nowhere").c_str(), At("dangling").c_str()), 0);
    ASSERT_EQ(symlink(At("loop").c_str(), At("loop").c_str()), 0);
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  }

  // "" stays empty; "LONG" is a name longer than any file system allows.
  std::string At(const std::string& relative) const {
    // An empty path is passed through, not joined onto dir_, so the empty case really tests "".
    if (relative.empty()) return relative;
    // 300 characters exceeds the usual name limit of 255 bytes, so calls fail with name too long.
    if (relative == "LONG") return dir_.Join(std::string(300, 'n'));
    return dir_.Join(relative);
  }
  P Path(const std::string& relative) const { return Form<P>(At(relative)); }

  TempDir dir_;
};

using PathForms = ::testing::Types<std::string, std::wstring, fs::path>;
TYPED_TEST_SUITE(FileSystemForms, PathForms);

// Links are followed, so linkdir is a directory and dangling does not exist. Absences such as a
// missing parent or a file used as a folder give false with no warning. A loop link and an
// over-long name log one warning per query.
TYPED_TEST(FileSystemForms, TypeQueries) {
  struct Case {
    const char* path;
    bool exists, directory, regular;
    size_t warnings;  // per query
  } cases[] = {
      {"file", true, false, true, 0},
      {"caf\xC3\xA9", true, false, true, 0},
      {"dir", true, true, false, 0},
      {"linkdir", true, true, false, 0},
      {"linkfile", true, false, true, 0},
      {"fifo", true, false, false, 0},
      {"missing", false, false, false, 0},
      {"missing/child", false, false, false, 0},
      {"file/child", false, false, false, 0},
      {"dangling", false, false, false, 0},
      {"", false, false, false, 0},
      {"loop", false, false, false, 1},
      {"LONG", false, false, false, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSystemUtil::IsFileExists(this->Path(c.path), "T"), c.exists) << "path=" << c.path;
    // Taking the lines after each query keeps each function's warnings apart.
    EXPECT_EQ(WarnLines(this->TakeLines(), "IsFileExists", "T Exception occurred: "), c.warnings)
        << "path=" << c.path;
    EXPECT_EQ(FileSystemUtil::IsDirectory(this->Path(c.path), "T"), c.directory) << "path=" << c.path;
    EXPECT_EQ(WarnLines(this->TakeLines(), "IsDirectory", "T Exception occurred: "), c.warnings)
        << "path=" << c.path;
    EXPECT_EQ(FileSystemUtil::IsRegularFile(this->Path(c.path), "T"), c.regular) << "path=" << c.path;
    EXPECT_EQ(WarnLines(this->TakeLines(), "IsRegularFile", "T Exception occurred: "), c.warnings)
        << "path=" << c.path;
  }
}

// An empty file and an empty folder both count as empty, and a missing path logs one warning and
// returns false. Paths that reach the same entry through "." or links are equivalent. One missing
// side gives false silently, while both missing logs one warning.
TYPED_TEST(FileSystemForms, EmptinessAndEquivalence) {
  struct EmptyCase {
    const char* path;
    bool empty;
    size_t warnings;
  } empties[] = {
      {"empty", true, 0}, {"emptydir", true, 0}, {"file", false, 0},
      {"dir", false, 0},  {"missing", false, 1},
  };
  for (const EmptyCase& c : empties) {
    EXPECT_EQ(FileSystemUtil::IsEmpty(this->Path(c.path), "T"), c.empty) << "path=" << c.path;
    EXPECT_EQ(WarnLines(this->TakeLines(), "IsEmpty", "Exception occurred:"), c.warnings) << "path=" << c.path;
  }

  struct SameCase {
    const char* first;
    const char* second;
    bool same;
    size_t warnings;
  } pairs[] = {
      {"file", "file", true, 0},
      {"dir/./entry", "dir/entry", true, 0},
      {"linkfile", "file", true, 0},
      {"linkdir/entry", "dir/entry", true, 0},
      {"file", "empty", false, 0},
      {"file", "missing", false, 0},
      {"missing", "file", false, 0},
      {"missing", "missing2", false, 1},
  };
  for (const SameCase& c : pairs) {
    EXPECT_EQ(FileSystemUtil::IsEquivalent(this->Path(c.first), this->Path(c.second), "T"), c.same)
        << c.first << " vs " << c.second;
    EXPECT_EQ(WarnLines(this->TakeLines(), "IsEquivalent", "Exception occurred:"), c.warnings)
        << c.first << " vs " << c.second;
  }
}

// The umask is 022, yet the new folder ends at 0777, so the mode is set in full after creation. An
// existing folder keeps 0700 and returns false. A missing parent and a file in the way each log
// once, and the file keeps 0644.
TYPED_TEST(FileSystemForms, CreateFolderSetsExactlyAllBitsOnlyOnANewFolder) {
  fs::create_directory(this->At("private"));
  ASSERT_EQ(chmod(this->At("private").c_str(), 0700), 0);
  const mode_t old_mask = umask(022);
  struct Case {
    const char* path;
    bool created;
    mode_t mode;  // afterwards; 0: nothing there
    size_t warnings;
  } cases[] = {
      {"new", true, 0777, 0},
      {"private", false, 0700, 0},
      {"missing/new", false, 0, 1},
      {"file", false, 0644, 1},
  };
  // Fixes the file's mode so the expected 0644 does not depend on how WriteFile created it.
  ASSERT_EQ(chmod(this->At("file").c_str(), 0644), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(FileSystemUtil::CreateFolder(this->Path(c.path), "T"), c.created) << "path=" << c.path;
    EXPECT_EQ(WarnLines(this->TakeLines(), "CreateFolder", "Exception occurred:"), c.warnings)
        << "path=" << c.path;
    if (c.mode != 0) {
      EXPECT_EQ(ModeOf(this->At(c.path)), c.mode) << "path=" << c.path;
    } else {
      EXPECT_FALSE(EntryThere(this->At(c.path))) << "path=" << c.path;
    }
  }
  umask(old_mask);
}

// The result is true only when something was removed, so a missing path gives false with no
// warning. Removing dir leaves linkdir dangling, which is why linkdir/entry is gone at the end.
// empty is never named, so it stays.
TYPED_TEST(FileSystemForms, RemoveAllReportsWhatHappened) {
  struct Case {
    const char* path;
    bool removed;
    size_t warnings;
  } cases[] = {
      {"missing", false, 0},
      {"file", true, 0},
      {"dir", true, 0},
      {"linkfile", true, 0},  // the link goes, its target stays
      {"dangling", true, 0},
      {"LONG", false, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSystemUtil::RemoveAll(this->Path(c.path), "T"), c.removed) << "path=" << c.path;
    EXPECT_EQ(WarnLines(this->TakeLines(), "RemoveAll", "Exception occurred:"), c.warnings) << "path=" << c.path;
    EXPECT_FALSE(EntryThere(this->At(c.path))) << "path=" << c.path;
  }
  EXPECT_TRUE(EntryThere(this->At("empty")));
  EXPECT_FALSE(EntryThere(this->At("linkdir/entry")));

  // The form with an error text.
  struct ErrorCase {
    const char* path;
    bool removed;
    const char* error;  // afterwards
  } errors[] = {
      {"missing", false, "before"},
      {"emptydir", true, "Success"},
      {"LONG", false, "File name too long"},
  };
  // The error text is left alone when nothing existed, reads "Success" after a removal, and holds
  // the system message on failure.
  for (const ErrorCase& c : errors) {
    std::string error = "before";
    EXPECT_EQ(FileSystemUtil::RemoveAll(this->Path(c.path), error, "T"), c.removed) << "path=" << c.path;
    EXPECT_EQ(error, c.error) << "path=" << c.path;
  }
}

TYPED_TEST(FileSystemForms, RemoveAllFailingPartWayIsAFailure) {
  // The ScopedUnprivileged guard is made first, so the files below are created by the unprivileged
  // user.
  ScopedUnprivileged unprivileged(this->dir_.path());
  // Root ignores the 0500 mode, so removal would succeed and the test means nothing.
  if (geteuid() == 0) GTEST_SKIP() << "cannot drop privileges";
  // Made as the unprivileged user, then closed to its own removals.
  WriteFile(this->At("mine/locked/kept"), "x");
  WriteFile(this->At("mine/other"), "x");
  ASSERT_EQ(chmod(this->At("mine/locked").c_str(), 0500), 0);

  // locked/kept cannot be removed, so the call reports failure and logs once, and kept stays.
  EXPECT_FALSE(FileSystemUtil::RemoveAll(this->Path("mine"), "T"));
  EXPECT_EQ(WarnLines(this->TakeLines(), "RemoveAll", "T Exception occurred: "), 1u);
  EXPECT_TRUE(EntryThere(this->At("mine/locked/kept")));

  std::string error = "before";
  EXPECT_FALSE(FileSystemUtil::RemoveAll(this->Path("mine"), error, "T"));
  EXPECT_EQ(error, "Permission denied");
  // Restores write permission so the temporary folder can be cleaned up.
  ASSERT_EQ(chmod(this->At("mine/locked").c_str(), 0700), 0);
}

// Removes one entry only. A missing path succeeds with one warning, and links are removed while
// their targets are not. A read-only file and an empty folder are removed. A non-empty folder
// fails, and so does an entry in a folder closed to writes.
TYPED_TEST(FileSystemForms, RemoveWithStatusRemovesTheEntryItself) {
  WriteFile(this->At("readonly"), "x");
  ASSERT_EQ(chmod(this->At("readonly").c_str(), 0444), 0);
  ASSERT_EQ(chmod(this->At("file").c_str(), 0444), 0);
  fs::create_directory(this->At("closed"));
  WriteFile(this->At("closed/entry"), "x");
  ASSERT_EQ(chmod(this->At("closed").c_str(), 0555), 0);
  struct Case {
    const char* path;
    bool makeWritable;
    ZRTStatus status;
    bool gone;
    const char* warning;  // the Warn line's piece, or nullptr for none
  } cases[] = {
      {"missing", false, ZRT_STATUS_SUCCESS, true, "T Path to remove does not exist "},
      {"dangling", false, ZRT_STATUS_SUCCESS, true, nullptr},
      {"linkfile", true, ZRT_STATUS_SUCCESS, true, nullptr},
      {"readonly", true, ZRT_STATUS_SUCCESS, true, nullptr},
      {"emptydir", false, ZRT_STATUS_SUCCESS, true, nullptr},
      {"dir", false, ZRT_STATUS_FAILED, false, "T Exception occurred: "},
      {"closed", true, ZRT_STATUS_FAILED, false, "T Exception occurred: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSystemUtil::RemoveWithStatus(this->Path(c.path), c.makeWritable, "T"), c.status)
        << "path=" << c.path;
    const auto lines = this->TakeLines();
    EXPECT_EQ(lines.size(), c.warning ? 1u : 0u) << "path=" << c.path;
    if (c.warning) {
      EXPECT_EQ(WarnLines(lines, "RemoveWithStatus", c.warning), 1u) << "path=" << c.path;
    }
    EXPECT_EQ(!EntryThere(this->At(c.path)), c.gone) << "path=" << c.path;
  }
  // No mode was changed: neither the link's target nor the folder that could
  // not be removed was made writable.
  EXPECT_EQ(ModeOf(this->At("file")), 0444u);
  EXPECT_EQ(ModeOf(this->At("closed")), 0555u);
  EXPECT_TRUE(EntryThere(this->At("dir/entry")));

  // The bool form gives true for a missing or removed entry and false for a non-empty folder.
  EXPECT_TRUE(FileSystemUtil::Remove(this->Path("missing"), false, "T"));
  EXPECT_FALSE(FileSystemUtil::Remove(this->Path("dir"), false, "T"));
  EXPECT_TRUE(FileSystemUtil::Remove(this->Path("empty"), false, "T"));
}

using FileSystemUtilLog = QvTest::CapturedLog;

// Makes a folder immutable for its lifetime, so nothing in it can be removed,
// and clears the attribute again however the test ends. set() is false, with
// reason() saying why, where the file system or the process cannot set it.
class ScopedImmutableFolder {
 public:
  // Opens the folder itself so the flag ioctls can act on it. A failure to read or to set the
  // flags leaves set_ false, with the strerror text kept in reason_.
  explicit ScopedImmutableFolder(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
      reason_ = "cannot read the attributes of " + folder + ": " + std::strerror(errno);
      return;
    }
    // Adds the immutable bit to the flags just read, leaving the others as they were.
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) {
      reason_ = "cannot make " + folder + " immutable here: " + std::strerror(errno);
      return;
    }
    set_ = true;
  }
  // Reads the flags again and clears only the immutable bit; the descriptor is closed whether or
  // not the bit was set.
  ~ScopedImmutableFolder() {
    int flags = 0;
    if (set_) {
      EXPECT_EQ(ioctl(fd_, FS_IOC_GETFLAGS, &flags), 0) << std::strerror(errno);
      flags &= ~FS_IMMUTABLE_FL;
      EXPECT_EQ(ioctl(fd_, FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
    }
    if (fd_ >= 0) close(fd_);
  }
  ScopedImmutableFolder(const ScopedImmutableFolder&) = delete;
  ScopedImmutableFolder& operator=(const ScopedImmutableFolder&) = delete;

  bool set() const { return set_; }
  const std::string& reason() const { return reason_; }

 private:
  int fd_;
  bool set_ = false;
  std::string reason_;
};

// A removal that fails (here: in a folder whose entries cannot be removed)
// leaves the entry as it was: no write bit is given first, whatever
// makeWritable asks.
TEST_F(FileSystemUtilLog, RemoveWithStatusThatFailsChangesNoMode) {
  TempDir dir;
  WriteFile(dir.Join("held/file"), "x");
  ASSERT_EQ(chmod(dir.Join("held/file").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(dir.Join("held/folder").c_str(), 0755), 0);
  // The explicit chmod makes the mode 0755 whatever the umask did to mkdir's.
  ASSERT_EQ(chmod(dir.Join("held/folder").c_str(), 0755), 0);
  // Entries of an immutable folder cannot be unlinked even by root, so the removal fails for both
  // makeWritable values; the modes checked below show that no write bit was added before the
  // attempt.
  const ScopedImmutableFolder immutable(dir.Join("held"));
  if (!immutable.set()) GTEST_SKIP() << immutable.reason();
  const struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"file", 0444}, {"folder", 0755}};
  for (const Case& c : cases) {
    for (const bool makeWritable : {true, false}) {
      const std::string path = dir.Join("held/") + c.name;
      EXPECT_EQ(FileSystemUtil::RemoveWithStatus(path, makeWritable, "T"), ZRT_STATUS_FAILED)
          << c.name << " makeWritable=" << makeWritable;
      EXPECT_EQ(WarnLines(TakeLines(), "RemoveWithStatus", "T Exception occurred: "), 1u)
          << c.name << " makeWritable=" << makeWritable;
      EXPECT_EQ(ModeOf(path), c.mode) << c.name << " makeWritable=" << makeWritable;
    }
  }
}

TEST_F(FileSystemUtilLog, WidePathWithoutValidUnicodeFails) {
  TempDir dir;
  WriteFile(dir.Join("file"), "x");
  // A lone high surrogate (0xD800) has no UTF-8 form, so the conversion of every wide overload
  // fails.
  const std::wstring bad = Form<std::wstring>(dir.path()) + std::wstring(1, static_cast<wchar_t>(0xD800));
  EXPECT_FALSE(FileSystemUtil::IsFileExists(bad, "T"));
  EXPECT_FALSE(FileSystemUtil::CreateFolder(bad, "T"));
  EXPECT_FALSE(FileSystemUtil::RemoveAll(bad, "T"));
  EXPECT_EQ(FileSystemUtil::RemoveWithStatus(bad, false, "T"), ZRT_STATUS_FAILED);
  EXPECT_FALSE(FileSystemUtil::IsEquivalent(Form<std::wstring>(dir.Join("file")), bad, "T"));
  const auto lines = TakeLines();
  // Each function logs the same conversion message once, and none throws.
  for (const char* function : {"IsFileExists", "CreateFolder", "RemoveAll", "RemoveWithStatus", "IsEquivalent"}) {
    EXPECT_EQ(WarnLines(lines, function, "T Exception occurred: the wide path is not valid Unicode "), 1u)
        << function;
  }
}

// Missing parents are created, and a second call on the existing chain still returns true. A file
// in the chain fails with the "Not a directory" text.
TEST_F(FileSystemUtilLog, CreateCompletePathCreatesTheMissingChain) {
  TempDir dir;
  WriteFile(dir.Join("x/file"), "x");
  struct Case {
    const char* path;
    bool result;
    bool there;
    size_t warnings;
  } cases[] = {
      {"x/y/z", true, true, 0},
      {"x/y/z", true, true, 0},
      {"x/file/z", false, false, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSystemUtil::CreateCompletePath(dir.Join(c.path), "T"), c.result) << "path=" << c.path;
    const auto lines = TakeLines();
    // IsDirectory runs after TakeLines, so any line it writes is not counted.
    EXPECT_EQ(FileSystemUtil::IsDirectory(dir.Join(c.path)), c.there) << "path=" << c.path;
    ASSERT_EQ(lines.size(), c.warnings) << "path=" << c.path;
    if (c.warnings) {
      EXPECT_EQ(lines[0].text, "[ CreateCompletePath ]  T Exception occurred: Not a directory ")
          << "path=" << c.path;
    }
  }
}

// String literals must pick the std::string overloads and not some other conversion.
TEST(FileSystemUtilForms, StringLiteralsMeanTheStringForm) {
  EXPECT_TRUE(FileSystemUtil::IsFileExists("/"));
  EXPECT_TRUE(FileSystemUtil::IsDirectory("/", "tag"));
  EXPECT_FALSE(FileSystemUtil::IsRegularFile("/"));
  EXPECT_TRUE(FileSystemUtil::IsEquivalent("/", "/."));
  EXPECT_FALSE(FileSystemUtil::IsEmpty("/"));
  EXPECT_FALSE(FileSystemUtil::CreateFolder("/"));
  std::string error = "kept";
  // The error text stays "kept" because nothing existed to remove.
  EXPECT_FALSE(FileSystemUtil::RemoveAll("/nonexistent-qv-folder", error, ""));
  EXPECT_EQ(error, "kept");
  // Removing a path that does not exist counts as success.
  EXPECT_EQ(FileSystemUtil::RemoveWithStatus("/nonexistent-qv-folder", false), ZRT_STATUS_SUCCESS);
  // A std::string tag held in a non-const variable still means the tag.
  std::string tag = "tag";
  // A non-const std::string as the second argument must still be read as the tag, not as the
  // error-text output, so tag keeps its value.
  EXPECT_FALSE(FileSystemUtil::RemoveAll("/nonexistent-qv-folder", tag));
  EXPECT_EQ(tag, "tag");
}

}  // namespace
