// The folder tree of the file-system tests.
#include "support/tree_fixture.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>

#include "support/test_support.h"

namespace QvTest {

namespace fs = boost::filesystem;

namespace {

// Prints four octal digits with leading zeros, for example 0750 as "0750", or 04755 as "4755" with
// the setuid digit first. Eight bytes hold that and the terminator.
std::string Octal(int mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

}  // namespace

void WriteFileWithMode(const std::string& path, const std::string& contents, int mode) {
  WriteFile(path, contents);
  // The chmod after writing sets the exact mode, whatever the umask took away when the file was
  // created.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) ADD_FAILURE() << "chmod failed for " << path;
}

void BuildTree(const std::string& root) {
  WriteFileWithMode(root + "/a.txt", "alpha", 0644);
  WriteFileWithMode(root + "/run.sh", "#!/bin/sh", 0750);
  // The folders nested and nested/inner come from WriteFile's create_directories, so their modes
  // depend on the umask.
  WriteFileWithMode(root + "/nested/b.txt", "beta", 0600);
  WriteFileWithMode(root + "/nested/inner/c.txt", "gamma", 0644);
  // The target ".." is relative to nested, so the link points back at root.
  if (::symlink("..", (root + "/nested/up").c_str()) != 0) ADD_FAILURE() << "symlink failed under " << root;
  // Unlike the files, the FIFO gets no chmod, so the umask still applies to its mode.
  if (::mkfifo((root + "/pipe").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo failed under " << root;
}

Tree DescribeTree(const std::string& root) {
  Tree tree;
  boost::system::error_code error;
  // By default the iterator does not descend into a directory link, so nested/up is listed but not
  // entered. The first error ends the loop and is reported below.
  for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
    const std::string path = entry->path().string();
    // This strips root and one separator, for example "/t/x/nested/b.txt" under "/t/x" gives
    // "nested/b.txt", so root must not end in a slash.
    const std::string relative = path.substr(root.size() + 1);
    struct stat info {};
    // lstat describes a link itself. An entry that has vanished since it was listed is skipped.
    if (::lstat(path.c_str(), &info) != 0) continue;
    const std::string mode = Octal(static_cast<int>(info.st_mode & 07777));
    if (S_ISREG(info.st_mode)) {
      tree[relative] = "file " + mode + " " + ReadFile(path).value_or("<unreadable>");
    } else if (S_ISDIR(info.st_mode)) {
      tree[relative] = "dir " + mode;
    } else if (S_ISLNK(info.st_mode)) {
      tree[relative] = "link " + fs::read_symlink(path).string();
    } else if (S_ISFIFO(info.st_mode)) {
      tree[relative] = "fifo " + mode;
    } else {
      tree[relative] = "other";
    }
  }
  if (error) ADD_FAILURE() << "cannot describe " << root << ": " << error.message();
  return tree;
}

Tree Without(Tree tree, const std::string& path) {
  for (auto entry = tree.begin(); entry != tree.end();) {
    // rfind at position 0 is a prefix test. The added "/" makes path "nested" remove "nested" and
    // "nested/b.txt" but keep "nested2".
    const bool below = entry->first == path || entry->first.rfind(path + "/", 0) == 0;
    // erase returns the following iterator, so removing entries does not break the loop.
    entry = below ? tree.erase(entry) : std::next(entry);
  }
  return tree;
}

Tree Subtree(const Tree& tree, const std::string& folder) {
  Tree below;
  const std::string prefix = folder + "/";
  for (const auto& [path, entry] : tree) {
    // The folder's own entry lacks the trailing "/" and is left out.
    if (path.rfind(prefix, 0) == 0) below[path.substr(prefix.size())] = entry;
  }
  return below;
}

Tree Placed(Tree tree, const std::string& folder, const Tree& entries) {
  // An entry already at the same path is overwritten.
  for (const auto& [path, entry] : entries) tree[folder + "/" + path] = entry;
  return tree;
}

uid_t NobodyUserId() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) {
    ADD_FAILURE() << "no user nobody";
    // After failing the test it still returns a number, so the caller can go on.
    return 65534;
  }
  return entry->pw_uid;
}

int ModeOf(const std::string& path) {
  struct stat info {};
  // lstat yields the link's own bits for a link.
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

}  // namespace QvTest
