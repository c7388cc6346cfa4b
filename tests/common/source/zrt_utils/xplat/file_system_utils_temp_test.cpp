/*
 * Checks FileSystemUtil on real folders: CreateJORVTempDirectory with TMPDIR pointed at a fresh
 * TempDir, the path tests IsPathEquivalent and IsSubDirectory, and both forms of
 * LoadContentOfFileAtPath plus IsFileModified. The file readers run over a fixture tree that holds
 * each kind of entry they must tell apart. Most tests run a table of cases and stream the case
 * into each failure message. Cases that hand entries to another user need root and are passed over
 * otherwise.
 */
#include "common/source/zrt_utils/xplat/file_system_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <boost/filesystem/operations.hpp>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

namespace fs = boost::filesystem;
using Quoventa::ZRTUtils::FileSystemUtil;
using QvTest::ModeOf;

using TempFolders = QvTest::FileSystemTest;

// mkdir's mode is cut by the umask, so the folder is made private first and chmod then sets the
// exact mode, such as 0777. A failed ASSERT here returns only from this helper, not from the
// calling test.
void MakeFolder(const std::string& path, int mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// lchown changes the entry itself, so a link is handed over rather than its target; a group of -1
// is left unchanged. Changing the owner needs root.
void GiveToNobody(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), QvTest::NobodyUserId(), static_cast<gid_t>(-1)), 0) << path;
}

// Four groups of four lower-case hexadecimal digits: 1a2b-3c4d-5e6f-7a8b.
bool IsRandomName(const std::string& name) {
  if (name.size() != 19) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Positions 4, 9 and 14 (i % 5 == 4) must be dashes and all others lower-case hex digits; with
    // the 19-character check this accepts only the "xxxx-xxxx-xxxx-xxxx" shape.
    const bool ok = i % 5 == 4 ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

// Every case expects success: a suffix or download folder that cannot be used only moves the
// result, and the expected line says why. "build 1.2/x" loses its blank and slash but keeps its
// dots, so "../../x" becomes the plain name "....x".
TEST_F(TempFolders, CreateJORVTempDirectory) {
  struct Case {
    const char* name;
    std::string suffix;
    std::function<void(const std::string& tmp)> prepare;
    bool needsRoot;
    std::string parent;  // where the folder must lie, relative to the temporary folder
    std::string leaf;    // its name; empty: a fresh random name
    const char* line;    // a piece of the expected Warn or Error line, or nullptr
  } cases[] = {
      {"a suffix is sanitized", "build 1.2/x", nullptr, false, "jorv_download_dest", "build1.2x", nullptr},
      {"an existing folder of ours is taken", "mine",
       [](const std::string& tmp) {
         MakeFolder(tmp + "/jorv_download_dest", 0700);
         MakeFolder(tmp + "/jorv_download_dest/mine", 0700);
       },
       false, "jorv_download_dest", "mine", nullptr},
      {"no suffix", "", nullptr, false, "jorv_download_dest", "", nullptr},
      {"a suffix of removed characters only", "/ *", nullptr, false, "jorv_download_dest", "", nullptr},
      {"a suffix that names the folder itself", ".", nullptr, false, "jorv_download_dest", "", nullptr},
      {"a suffix that names the folder above", "..", nullptr, false, "jorv_download_dest", "", nullptr},
      {"a suffix that tries to climb", "../../x", nullptr, false, "jorv_download_dest", "....x", nullptr},
      {"a suffix folder we cannot write", "ro",
       [](const std::string& tmp) {
         // The download folder is open to all, but the suffix folder lacks its owner's write bit,
         // so only the suffix folder is refused and a random name replaces it.
         MakeFolder(tmp + "/jorv_download_dest", 0777);
         MakeFolder(tmp + "/jorv_download_dest/ro", 0500);
       },
       false, "jorv_download_dest", "", "Unable to create folder wrt temporary path suffix"},
      {"a suffix folder that is a link", "door",
       [](const std::string& tmp) {
         MakeFolder(tmp + "/elsewhere", 0700);
         MakeFolder(tmp + "/jorv_download_dest", 0777);
         // The relative link resolves to tmp/elsewhere, a real folder, so only a check of the
         // entry itself refuses it.
         ASSERT_EQ(::symlink("../elsewhere", (tmp + "/jorv_download_dest/door").c_str()), 0);
       },
       false, "jorv_download_dest", "", "Unable to create folder wrt temporary path suffix"},
      {"a suffix folder of another user", "theirs",
       [](const std::string& tmp) {
         MakeFolder(tmp + "/jorv_download_dest", 0777);
         MakeFolder(tmp + "/jorv_download_dest/theirs", 0777);
         // The folder is open to all, so only its owner, nobody, makes it unusable; hence the case
         // needs root.
         GiveToNobody(tmp + "/jorv_download_dest/theirs");
       },
       true, "jorv_download_dest", "", "Unable to create folder wrt temporary path suffix"},
      {"a download folder that is a file", "x",
       [](const std::string& tmp) { QvTest::WriteFile(tmp + "/jorv_download_dest", ""); }, false, "", "",
       "Unable to create folder wrt temporary path base"},
      {"a download folder of another user", "x",
       [](const std::string& tmp) {
         // Refusing the download folder itself puts the new folder directly in the temporary
         // folder, shown by the empty parent.
         MakeFolder(tmp + "/jorv_download_dest", 0777);
         GiveToNobody(tmp + "/jorv_download_dest");
       },
       true, "", "", "Unable to create folder wrt temporary path base"},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    QvTest::TempDir tmp;
    QvTest::ScopedEnv env("TMPDIR", tmp.path());
    if (c.prepare) c.prepare(tmp.path());
    // Clearing the captured lines keeps an earlier case's message from satisfying this case's
    // check.
    lines_.clear();
    fs::path folder;
    EXPECT_TRUE(FileSystemUtil::CreateJORVTempDirectory(folder, "ignored", c.suffix, "tag")) << "case=" << c.name;
    const fs::path parent = c.parent.empty() ? fs::path(tmp.path()) : fs::path(tmp.path()) / c.parent;
    EXPECT_EQ(folder.parent_path(), parent) << "case=" << c.name;
    if (c.leaf.empty()) {
      EXPECT_TRUE(IsRandomName(folder.filename().string())) << "case=" << c.name << " folder=" << folder;
    } else {
      EXPECT_EQ(folder.filename(), c.leaf) << "case=" << c.name;
    }
    struct stat info {};
    // lstat, not stat, so a link left in the folder's place shows up as a non-folder.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << "case=" << c.name;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << "case=" << c.name;
    EXPECT_EQ(info.st_uid, ::geteuid()) << "case=" << c.name;
    if (c.line != nullptr) {
      EXPECT_TRUE(Logged(LOGLEVEL_WARN, c.line) || Logged(LOGLEVEL_ERROR, c.line)) << "case=" << c.name;
    }
  }
}

// 01777 is full access for all plus the sticky bit, so anyone may add entries but only an entry's
// owner may rename or delete it.
TEST_F(TempFolders, NewFoldersAreOpenToAllAndSticky) {
  QvTest::TempDir tmp;
  QvTest::ScopedEnv env("TMPDIR", tmp.path());
  fs::path folder;
  ASSERT_TRUE(FileSystemUtil::CreateJORVTempDirectory(folder, "", "job", ""));
  EXPECT_EQ(ModeOf(tmp.Join("jorv_download_dest")), 01777);
  EXPECT_EQ(ModeOf(folder.string()), 01777);
  // With TMPDIR set, GetJorvTempDir with empty arguments gives that folder itself, not the
  // download folder below it.
  EXPECT_EQ(FileSystemUtil::GetJorvTempDir({}, ""), fs::path(tmp.path()));

  // A download folder made before keeps its bits and gains the sticky bit.
  MakeFolder(tmp.Join("jorv_download_dest/old"), 0755);
  ASSERT_EQ(::chmod(tmp.Join("jorv_download_dest").c_str(), 0777), 0);
  ASSERT_TRUE(FileSystemUtil::CreateJORVTempDirectory(folder, "", "old", ""));
  EXPECT_EQ(ModeOf(tmp.Join("jorv_download_dest")), 01777);
  // 0755 becomes 01755: a pre-existing folder keeps its bits and only gains the sticky bit, and
  // the sticky bit removed from the download folder above is restored.
  EXPECT_EQ(ModeOf(tmp.Join("jorv_download_dest/old")), 01755);
}

// Another user can neither rename root's download folder (to plant a link in
// its place) nor an entry root made in it.
TEST_F(TempFolders, AnotherUserCannotMoveOurFolders) {
  // The child runs as nobody and returns rename's errno, so EPERM shows the sticky bits stopped it
  // rather than, say, a missing path.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  QvTest::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 01777), 0);  // as the system's temporary folder is
  QvTest::ScopedEnv env("TMPDIR", tmp.path());
  fs::path folder;
  ASSERT_TRUE(FileSystemUtil::CreateJORVTempDirectory(folder, "", "job", ""));
  ASSERT_EQ(FileSystemUtil::CreateFileFromString(folder.string(), "f.txt", "root's", false, ""), 0);
  const std::string file = (folder / "f.txt").string();
  for (const std::string& path : {folder.string(), file}) {
    const int status = QvTest::RunInChildAs(QvTest::NobodyUserId(), [&] {
      return ::rename(path.c_str(), (path + ".moved").c_str()) == 0 ? 0 : errno;
    });
    EXPECT_EQ(status, EPERM) << "path=" << path;
  }
  // The file keeps its name and its content, to which CreateFileFromString added a newline.
  EXPECT_EQ(QvTest::ReadFile(file), "root's\n");
}

// Existing paths compare as files, so "/./f" matches "f" and the folder does not. Paths that don't
// exist compare as text ignoring case, yet a trailing slash still differs. Neither the relative
// "a/b" nor an empty path matches anything here.
TEST(IsPathEquivalent, Cases) {
  QvTest::TempDir dir;
  QvTest::WriteFile(dir.Join("f"), "");
  struct Case {
    std::string first;
    std::string second;
    bool expected;
  } cases[] = {
      {dir.Join("f"), dir.Join("f"), true},
      {dir.Join("f"), dir.path() + "/./f", true},
      {dir.Join("f"), dir.path(), false},
      {"/Tmp/Qv-No-Such/A", "/tmp/qv-no-such/a", true},
      {dir.Join("F"), dir.Join("f"), true},  // only one exists: compared as texts
      {"/qv-no-such/", "/qv-no-such", false},
      {"a/b", "a/b", false},
      {"", "/", false},
      {"/", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSystemUtil::IsPathEquivalent(c.first, c.second), c.expected)
        << "first=" << c.first << " second=" << c.second;
  }
}

// Containment is by text and whole components: "/a" holds "/a/b/c" and itself but not "/ab", and a
// relative child is not under an absolute parent.
TEST(IsSubDirectory, Cases) {
  struct Case {
    const char* child;
    const char* parent;
    bool expected;
  } cases[] = {
      {"/a/b/c", "/a", true}, {"/a", "/a", true},     {"/ab", "/a", false}, {"a/b", "/a", false},
      {"", "", false},        {"/a/../b", "/a", true},  // textual: ".." is not resolved
      {"/", "/", true},       {"/a", "/a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSystemUtil::IsSubDirectory(c.child, c.parent), c.expected)
        << "child=" << c.child << " parent=" << c.parent;
  }
}

// ---- Whole-file reads ------------------------------------------------------------

class FileContents : public TempFolders {
 protected:
  void SetUp() override {
    QvTest::FileSystemTest::SetUp();
    // The explicit length keeps the NUL, which would otherwise end the C string, so the text
    // reader must return CR, LF and NUL untouched.
    QvTest::WriteFile(dir_.Join("text"), std::string("a\r\nb\0c", 6));
    QvTest::WriteFile(dir_.Join("empty"), "");
    QvTest::WriteFile(dir_.Join("hundred"), std::string(100, 'x'));
    ASSERT_EQ(::mkfifo(dir_.Join("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("text", dir_.Join("link").c_str()), 0);
    ASSERT_EQ(::symlink("hundred", dir_.Join("hundredlink").c_str()), 0);
    ASSERT_EQ(::symlink("fifo", dir_.Join("fifolink").c_str()), 0);
    ASSERT_EQ(::mkdir(dir_.Join("folder").c_str(), 0755), 0);
    // Sparse: one byte above the text reader's limit, without writing 16 MiB.
    QvTest::WriteFile(dir_.Join("huge"), "");
    // 16 * 1024 * 1024 + 1 = 16777217 bytes; truncate leaves a hole, so nothing is written.
    ASSERT_EQ(::truncate(dir_.Join("huge").c_str(), 16 * 1024 * 1024 + 1), 0);
  }

  QvTest::TempDir dir_;
};

// On each failure the string keeps its sentinel. A missing path gives 5; a fifo, a final link, a
// folder, or a file above the size limit gives 2.
TEST_F(FileContents, TextForm) {
  struct Case {
    const char* name;
    int expected;
    std::string content;  // "untouched" when the call must not write it
  } cases[] = {
      {"text", 0, std::string("a\r\nb\0c", 6)},
      {"empty", 0, ""},
      {"missing", 5, "untouched"},
      {"fifo", 2, "untouched"},    // neither waits for a writer nor reads one
      {"link", 2, "untouched"},    // a final link is not followed
      {"folder", 2, "untouched"},
      {"huge", 2, "untouched"},
  };
  for (const auto& c : cases) {
    std::string content = "untouched";
    EXPECT_EQ(FileSystemUtil::LoadContentOfFileAtPath(dir_.Join(c.name), content, ""), c.expected)
        << "file=" << c.name;
    EXPECT_EQ(content, c.content) << "file=" << c.name;
  }
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "[ LoadContentOfFileAtPath ]   Unable to read file: " + dir_.Join("huge")));
}

// The cap truncates reads: 100 bytes with maxBytes 10 give 10, and with 0 an empty vector and code
// 0. An empty file, fifo or folder gives 2 and empties the vector, while a missing file gives 5
// and leaves the 999 sentinel bytes.
TEST_F(FileContents, ByteForm) {
  struct Case {
    const char* name;
    unsigned long maxBytes;
    int expected;
    size_t size;  // of `bytes` afterwards; 999 for untouched
  } cases[] = {
      {"hundred", 8192, 0, 100}, {"hundred", 10, 0, 10}, {"hundred", 0, 0, 0}, {"empty", 8192, 2, 0},
      {"missing", 8192, 5, 999}, {"fifo", 8192, 2, 0},    {"folder", 8192, 2, 0},
      // Reading is not writing: a final link to a regular file is followed (fonts
      // are often reached so), one to anything else still refused.
      {"hundredlink", 8192, 0, 100}, {"fifolink", 8192, 2, 0},
  };
  for (const auto& c : cases) {
    std::vector<char> bytes(999, 'u');
    EXPECT_EQ(FileSystemUtil::LoadContentOfFileAtPath(dir_.Join(c.name), c.maxBytes, bytes, ""), c.expected)
        << "file=" << c.name << " max=" << c.maxBytes;
    EXPECT_EQ(bytes.size(), c.size) << "file=" << c.name << " max=" << c.maxBytes;
    if (c.expected == 0) {
      // Counting 'x' proves no 'u' filler survived a successful read.
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'x'), static_cast<long>(c.size)) << "file=" << c.name;
    }
  }
}

// The root-owned 0600 file sits in a 0755 folder, so the child running as nobody reaches it but
// cannot open it. The child exits 0 only if both forms fail and the string is untouched.
TEST_F(FileContents, UnreadableFileIsAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  QvTest::WriteFileWithMode(dir_.Join("secret"), "secret", 0600);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string path = dir_.Join("secret");
  const int status = QvTest::RunInChildAs(QvTest::NobodyUserId(), [&] {
    std::string content = "untouched";
    std::vector<char> bytes;
    const bool failed = FileSystemUtil::LoadContentOfFileAtPath(path, content, "") == ZRT_STATUS_FAILED &&
                        content == "untouched" &&
                        FileSystemUtil::LoadContentOfFileAtPath(path, 10, bytes, "") == ZRT_STATUS_FAILED;
    return failed ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// A file counts as modified here when its change time is later than its content time. "text" was
// only written, and a missing file answers false with code 0.
TEST_F(FileContents, IsFileModified) {
  // Setting the times is itself a status change, so the change time is now
  // and the content time ten seconds earlier.
  QvTest::WriteFile(dir_.Join("old"), "x");
  // UTIME_OMIT keeps the access time; the modification time goes ten seconds back.
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir_.Join("old").c_str(), times, 0), 0);
  struct Case {
    const char* name;
    bool modified;
  } cases[] = {{"old", true}, {"text", false}, {"missing", false}};
  for (const auto& c : cases) {
    // Starting from the opposite answer proves the call set the flag.
    bool modified = !c.modified;
    EXPECT_EQ(FileSystemUtil::IsFileModified(dir_.Join(c.name), modified, ""), 0) << "file=" << c.name;
    EXPECT_EQ(modified, c.modified) << "file=" << c.name;
  }
}

}  // namespace
