/*
 * Tests TrustedPath::OpenFile and OpenBundle, which open a file or bundle only when nobody but
 * root or the given user could have changed it, and otherwise fill a Refusal saying why. Each test
 * builds entries in a QvTest::TempDir, sets their modes and owners, and runs a table of cases. A
 * case either matches the returned descriptor's device and inode against an expected entry, or
 * compares the refusal's error number and reason text. Refusals on ownership or permissions carry
 * error_number 0 and a reason of the form "<path>: <cause>", while failed system calls carry errno
 * and its message. Tests that give entries to another user are skipped unless run as root.
 */
#include "platform/trusted_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/scoped_fd.h"
#include "support/test_support.h"

namespace {

namespace TrustedPath = Quoventa::Platform::TrustedPath;
using Quoventa::Platform::ScopedFd;
using Quoventa::Platform::UserId;

// The other user in the cases; expected reasons spell it out as "user id 65534".
constexpr UserId kNobody = 65534;

// True when `fd` is the very entry at `path` (the last link not followed).
bool IsEntryAt(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Creates with 0700 and then sets the exact mode with chmod, since mkdir's mode is cut by the
// umask and this way the sticky bit can be set too. The owner defaults to root (0), and a group id
// of -1 leaves the group unchanged.
void MakeFolder(const std::string& path, mode_t mode, uid_t owner = 0) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

// Like MakeFolder, but for a file holding the text "program".
void MakeFile(const std::string& path, mode_t mode, uid_t owner = 0) {
  QvTest::WriteFile(path, "program");
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

// lchown changes the owner of the link itself, not of its target; a link's own mode is not set
// here.
void MakeLink(const std::string& target, const std::string& path, uid_t owner = 0) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

TEST(TrustedPathOpenFile, OnlyRootOrTheUserMayWriteTheFile) {
  QvTest::TempDir dir;
  const UserId self = geteuid();
  struct Case {
    const char* name;
    mode_t mode;
    UserId owner;
    UserId user;
    std::string reason;  // after "<path>: "; "" when only root or the user can write
  } cases[] = {
      {"own 0755", 0755, self, self, ""},
      {"own 0644", 0644, self, self, ""},
      {"own 04755", 04755, self, self, ""},
      {"group-writable", 0775, self, self, "writable by its group (mode 0775)"},
      {"writable by all", 0757, self, self, "writable by every user (mode 0757)"},
      {"root's, another user", 0755, 0, kNobody, ""},
      {"another user's", 0755, kNobody, 0, "owned by user id 65534, neither root nor user id 0"},
      {"the user's own, not root", 0755, kNobody, kNobody, ""},
      {"the user's own, group-writable", 0770, kNobody, kNobody,
       "writable by its group (mode 0770)"},
  };
  int count = 0;
  for (const Case& c : cases) {
    // Without root only rows where both owner and user are the caller can be built. `count` grows
    // only for rows that run, so as a non-root caller the first five rows use files named 0 to 4.
    if ((c.owner != self || c.user != self) && self != 0) continue;  // chown needs root
    const std::string path = dir.Join(std::to_string(count++));
    QvTest::WriteFile(path, "program");
    // chown comes before chmod because on Linux a chown can clear the set-user-ID bit, which would
    // turn the 04755 row into 0755.
    ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.name;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << c.name;
    TrustedPath::Refusal refusal;
    const ScopedFd fd = TrustedPath::OpenFile(path, c.user, refusal);
    if (c.reason.empty()) {
      EXPECT_TRUE(IsEntryAt(fd.get(), path)) << c.name << ": " << refusal.reason;
      // The descriptor is expected to carry close-on-exec and nothing else among the descriptor
      // flags.
      EXPECT_EQ(fcntl(fd.get(), F_GETFD), FD_CLOEXEC) << c.name;
      EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY) << c.name;
      EXPECT_TRUE(refusal.reason.empty()) << c.name;
    } else {
      EXPECT_FALSE(fd.valid()) << c.name;
      // A refusal for owner or mode is not a failed system call, so no errno is reported.
      EXPECT_EQ(refusal.error_number, 0) << c.name;
      EXPECT_EQ(refusal.reason, path + ": " + c.reason) << c.name;
    }
  }
}

// Folders and links on the way, each row a path into one fixture tree:
//   plain/      root 0755     tool (root 0755), root-link -> tool, abs-link -> /.../plain/tool,
//                             into-group -> ../group/tool
//   nobodys/    nobody 0755   tool
//   group/      root 0775     tool
//   all/        root 0777     tool
//   sticky/     root 1777     tool, nobodys-tool (nobody), sub/ (nobody) with tool,
//                             nobody-link -> ../plain/tool (nobody's link)
//   deep/a/b/   a root 0757   tool
TEST(TrustedPathOpenFile, EveryFolderAndLinkOnThePathIsJudged) {
  // Rows give folders, files and links to kNobody, which only root may do.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
  QvTest::TempDir dir;
  const std::string top = dir.path();
  MakeFolder(top + "/plain", 0755);
  MakeFile(top + "/plain/tool", 0755);
  MakeLink("tool", top + "/plain/root-link");
  MakeLink(top + "/plain/tool", top + "/plain/abs-link");
  MakeLink("../group/tool", top + "/plain/into-group");
  MakeFolder(top + "/nobodys", 0755, kNobody);
  MakeFile(top + "/nobodys/tool", 0755);
  MakeFolder(top + "/group", 0775);
  MakeFile(top + "/group/tool", 0755);
  MakeFolder(top + "/all", 0777);
  MakeFile(top + "/all/tool", 0755);
  MakeFolder(top + "/sticky", 01777);
  MakeFile(top + "/sticky/tool", 0755);
  MakeFile(top + "/sticky/nobodys-tool", 0755, kNobody);
  MakeFolder(top + "/sticky/sub", 0755, kNobody);
  MakeFile(top + "/sticky/sub/tool", 0755);
  MakeLink("../plain/tool", top + "/sticky/nobody-link", kNobody);
  MakeFolder(top + "/deep", 0755);
  MakeFolder(top + "/deep/a", 0757);
  MakeFolder(top + "/deep/a/b", 0755);
  MakeFile(top + "/deep/a/b/tool", 0755);

  // Suffix of every ownership refusal when the user is root (0).
  const std::string owned = ": owned by user id 65534, neither root nor user id 0";
  // The reason names the first entry found wanting, which may be a folder or link above the target
  // rather than the target itself; `opened` is what an accepted path must resolve to, so links are
  // checked by where they lead.
  struct Case {
    const char* name;
    std::string path;
    UserId user;
    std::string reason;  // "" when accepted
    std::string opened;  // the file it opens, when accepted
  } cases[] = {
      {"root's folders", top + "/plain/tool", 0, "", top + "/plain/tool"},
      {"another user's folder", top + "/nobodys/tool", 0, top + "/nobodys" + owned, ""},
      {"the user's own folder", top + "/nobodys/tool", kNobody, "", top + "/nobodys/tool"},
      {"group-writable folder", top + "/group/tool", 0,
       top + "/group: writable by its group (mode 0775)", ""},
      {"folder writable by all", top + "/all/tool", 0,
       top + "/all: writable by every user (mode 0777)", ""},
      {"group-writable folder higher up", top + "/deep/a/b/tool", 0,
       top + "/deep/a: writable by every user (mode 0757)", ""},
      {"left again by ..", top + "/group/../plain/tool", 0,
       top + "/group: writable by its group (mode 0775)", ""},
      // A sticky folder may be writable by all; what lies in it may not be
      // another user's.
      {"sticky folder, root's file", top + "/sticky/tool", 0, "", top + "/sticky/tool"},
      {"sticky folder, another user's file", top + "/sticky/nobodys-tool", 0,
       top + "/sticky/nobodys-tool" + owned, ""},
      {"sticky folder, another user's folder", top + "/sticky/sub/tool", 0,
       top + "/sticky/sub" + owned, ""},
      {"root's link", top + "/plain/root-link", 0, "", top + "/plain/tool"},
      {"root's absolute link", top + "/plain/abs-link", 0, "", top + "/plain/tool"},
      {"root's link into a folder others may write", top + "/plain/into-group", 0,
       top + "/group: writable by its group (mode 0775)", ""},
      // Planted in a shared folder to lead root to another file.
      {"another user's link", top + "/sticky/nobody-link", 0, top + "/sticky/nobody-link" + owned,
       ""},
  };
  // Each case gets its own Refusal so no reason can carry over from an earlier row.
  for (const Case& c : cases) {
    TrustedPath::Refusal refusal;
    const ScopedFd fd = TrustedPath::OpenFile(c.path, c.user, refusal);
    if (c.reason.empty()) {
      EXPECT_TRUE(IsEntryAt(fd.get(), c.opened)) << c.name << ": " << refusal.reason;
    } else {
      EXPECT_FALSE(fd.valid()) << c.name;
      EXPECT_EQ(refusal.error_number, 0) << c.name;
      EXPECT_EQ(refusal.reason, c.reason) << c.name;
    }
  }
}

// Failures of the system calls themselves report errno with its standard message; only the FIFO
// gets a reason of its own.
TEST(TrustedPathOpenFile, WhatIsNoRegularFileIsRefused) {
  QvTest::TempDir dir;
  QvTest::WriteFile(dir.Join("tool"), "program");
  // A FIFO is an entry that is neither a regular file nor a folder.
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    int error_number;
    std::string reason;
  } cases[] = {
      {dir.Join("missing"), ENOENT, dir.Join("missing") + ": No such file or directory"},
      {"", ENOENT, "empty path: No such file or directory"},
      {dir.path(), EISDIR, dir.path() + ": Is a directory"},
      {dir.Join("fifo"), EINVAL, dir.Join("fifo") + ": not a regular file"},
      {dir.Join("tool/x"), ENOTDIR, dir.Join("tool") + ": Not a directory"},
      {dir.Join("tool/"), ENOTDIR, dir.Join("tool") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    TrustedPath::Refusal refusal;
    // The caller's own user id is passed, so ownership of the temporary entries cannot be the
    // cause of any refusal.
    EXPECT_FALSE(TrustedPath::OpenFile(c.path, geteuid(), refusal).valid()) << c.path;
    // Note the last two rows: a trailing slash or a further name after a regular file both report
    // the file's path without the slash, with ENOTDIR.
    EXPECT_EQ(refusal.error_number, c.error_number) << c.path;
    EXPECT_EQ(refusal.reason, c.reason) << c.path;
  }
}

// The folders above the working folder are on the way too, though a relative
// path does not name them.
TEST(TrustedPathOpenFile, ARelativePathIsJudgedFromTheTop) {
  QvTest::TempDir dir;
  // mkdir's mode is cut by the umask, so chmod makes the folder writable by every user for sure.
  ASSERT_EQ(mkdir(dir.Join("all").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.Join("all").c_str(), 0777), 0);
  QvTest::WriteFile(dir.Join("all/inner/tool"), "program");
  QvTest::WriteFile(dir.Join("plain/tool"), "program");
  // Every refused row names the same folder, whatever the working folder.
  const std::string reason = dir.Join("all") + ": writable by every user (mode 0777)";
  struct Case {
    std::string working_folder;
    std::string path;
    std::string reason;  // "" when accepted
  } cases[] = {
      {dir.Join("all/inner"), "tool", reason},
      {dir.Join("all/inner"), "./tool", reason},
      {dir.Join("plain"), "tool", ""},
      // Every folder the path names counts, even one it leaves again.
      {dir.Join("all"), "../plain/tool", reason},
      {dir.Join("plain"), "../plain/tool", ""},
  };
  for (const Case& c : cases) {
    // The working folder is process-wide; each case sets it before the call so the relative path
    // resolves from it, and the last line moves it back to "/".
    ASSERT_EQ(chdir(c.working_folder.c_str()), 0) << c.working_folder;
    TrustedPath::Refusal refusal;
    const ScopedFd fd = TrustedPath::OpenFile(c.path, geteuid(), refusal);
    // Accepted exactly when no reason is expected.
    EXPECT_EQ(fd.valid(), c.reason.empty()) << c.path << ": " << refusal.reason;
    EXPECT_EQ(refusal.reason, c.reason) << c.path;
  }
  ASSERT_EQ(chdir("/"), 0);
}

// A bundle whose Contents hold a program, a list, a folder of resources and a
// link among them, all root's and writable by root only.
std::string MakeBundle(const std::string& folder) {
  // The folders under the bundle are created along with the files, and every file gets root as
  // owner through MakeFile's default.
  const std::string bundle = folder + "/Tool.app";
  MakeFile(bundle + "/Contents/MacOS/Tool", 0755);
  MakeFile(bundle + "/Contents/Info.plist", 0644);
  MakeFile(bundle + "/Contents/Resources/text/readme", 0644);
  // A relative link, resolved from Contents/Resources to text/readme.
  MakeLink("text/readme", bundle + "/Contents/Resources/readme");
  return bundle;
}

TEST(TrustedPathOpenBundle, EveryEntryUnderContentsIsJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
  const std::string owned = ": owned by user id 65534, neither root nor user id 0";
  struct Case {
    const char* name;
    // An empty entry means the bundle folder itself.
    const char* entry;  // under the bundle, changed by `change`
    std::function<int(const std::string&)> change;
    std::string reason;  // after the bundle's path; "" when accepted
  } cases[] = {
      {"root's", "", [](const std::string&) { return 0; }, ""},
      {"the bundle another user's", "",
       [](const std::string& p) { return chown(p.c_str(), kNobody, -1); }, owned},
      {"Contents another user's", "/Contents",
       [](const std::string& p) { return chown(p.c_str(), kNobody, -1); }, "/Contents" + owned},
      {"the program another user's", "/Contents/MacOS/Tool",
       [](const std::string& p) { return chown(p.c_str(), kNobody, -1); },
       "/Contents/MacOS/Tool" + owned},
      {"the program group-writable", "/Contents/MacOS/Tool",
       [](const std::string& p) { return chmod(p.c_str(), 0775); },
       "/Contents/MacOS/Tool: writable by its group (mode 0775)"},
      {"a list writable by all", "/Contents/Info.plist",
       [](const std::string& p) { return chmod(p.c_str(), 0646); },
       "/Contents/Info.plist: writable by every user (mode 0646)"},
      {"a folder deep down writable by all", "/Contents/Resources/text",
       [](const std::string& p) { return chmod(p.c_str(), 0777); },
       "/Contents/Resources/text: writable by every user (mode 0777)"},
      // Inside a bundle the sticky bit does not help: anybody may add code.
      {"a sticky folder writable by all", "/Contents/MacOS",
       [](const std::string& p) { return chmod(p.c_str(), 01777); },
       "/Contents/MacOS: writable by every user (mode 1777)"},
      {"a link another user's", "/Contents/Resources/readme",
       [](const std::string& p) { return lchown(p.c_str(), kNobody, -1); },
       "/Contents/Resources/readme" + owned},
  };
  // A fresh folder and bundle for each row, so one row's change never reaches the next.
  for (const Case& c : cases) {
    QvTest::TempDir dir;
    const std::string bundle = MakeBundle(dir.path());
    // `change` returns the result of chown, chmod or lchown, 0 on success.
    ASSERT_EQ(c.change(bundle + c.entry), 0) << c.name;
    TrustedPath::Refusal refusal;
    // The user is root (0), so root-owned entries pass and only the change made by the row can
    // cause a refusal.
    const ScopedFd fd = TrustedPath::OpenBundle(bundle, 0, refusal);
    if (c.reason.empty()) {
      // On success the descriptor is for the bundle folder, not for its program.
      EXPECT_TRUE(IsEntryAt(fd.get(), bundle)) << c.name << ": " << refusal.reason;
      EXPECT_TRUE(refusal.reason.empty()) << c.name;
    } else {
      EXPECT_FALSE(fd.valid()) << c.name;
      EXPECT_EQ(refusal.error_number, 0) << c.name;
      // The expected reason is the bundle path followed by the row's suffix, such as "/Contents:
      // owned by ...".
      EXPECT_EQ(refusal.reason, bundle + c.reason) << c.name;
    }
  }
}

// A bundle folder with no Contents at all is opened; only a path that is not a folder is refused,
// with the ENOTDIR message.
TEST(TrustedPathOpenBundle, ContentsOfAnotherKindAreLeftToTheSeal) {
  QvTest::TempDir dir;
  const std::string empty = dir.Join("Empty.app");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  QvTest::WriteFile(dir.Join("File.app"), "program");
  TrustedPath::Refusal refusal;
  const ScopedFd fd = TrustedPath::OpenBundle(empty, geteuid(), refusal);
  EXPECT_TRUE(IsEntryAt(fd.get(), empty)) << refusal.reason;

  // The same Refusal is reused here; this call is expected to refill both of its fields.
  EXPECT_FALSE(TrustedPath::OpenBundle(dir.Join("File.app"), geteuid(), refusal).valid());
  EXPECT_EQ(refusal.error_number, ENOTDIR);
  EXPECT_EQ(refusal.reason, dir.Join("File.app") + ": Not a directory");
}

}  // namespace
