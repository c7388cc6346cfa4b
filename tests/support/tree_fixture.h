// A small folder tree for the file-system tests, and a one-line-per-entry
// description of any tree, so a test compares whole trees in one expectation.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/log_capture.h"

namespace QvTest {

// Relative path → one-line description of the entry.
using Tree = std::map<std::string, std::string>;

// Builds below `root` (created when missing):
//   a.txt           "alpha", mode 0644
//   run.sh          "#!/bin/sh", mode 0750
//   nested/b.txt    "beta", mode 0600
//   nested/inner/c.txt  "gamma"
//   nested/up       link to ".." (the root: a loop for anyone who follows it)
//   pipe            a FIFO
// Fails the current test when it cannot.
void BuildTree(const std::string& root);

// Every entry below `root` by relative path, never following a link:
// "file 0644 alpha", "dir 0755", "link ..", "fifo 0644", "other".
Tree DescribeTree(const std::string& root);

// `tree` without the entries whose relative path is `path` or lies below it.
Tree Without(Tree tree, const std::string& path);

// The entries below `folder`, with paths relative to it.
Tree Subtree(const Tree& tree, const std::string& folder);

// `tree` with `entries` added below `folder` (folder itself not added).
Tree Placed(Tree tree, const std::string& folder, const Tree& entries);

// The permission bits (07777) of the entry itself, or -1 when it is missing.
int ModeOf(const std::string& path);

// Creates the file `path` holding `contents` with exactly `mode`.
void WriteFileWithMode(const std::string& path, const std::string& contents, int mode);

// The user id of "nobody"; fails the current test when there is none.
uid_t NobodyUserId();

// A test that captures the utility log channel and asks whether a line was
// written.
class FileSystemTest : public CapturedLog {
 protected:
  // True when a line at `level` holds `piece`.
  bool Logged(int level, const std::string& piece) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const LogLine& line) {
      return line.level == level && line.text.find(piece) != std::string::npos;
    });
  }
};

}  // namespace QvTest
