// The running processes of this host as /proc shows them: their ids, effective
// users, executable paths, the files they hold open, and the bundle identifier
// of those that run from an application bundle.
#pragma once

#include <string>
#include <vector>

namespace Quoventa::Platform::ProcessTable {

// Each function answers true on success. Out-parameters are written only on
// success, except the `error` texts, which are written only on failure, as
// "what: strerror(errno)". The table is a snapshot: a process that ends while it
// is read is left out, one that starts meanwhile may be missed.

// The id of every process of the table, in ascending order. False when /proc
// cannot be read.
[[nodiscard]] bool ListProcessIds(std::vector<int>& pids, std::string& error);

// The effective user id of `pid`. False when the process does not exist (or
// ended) or its status cannot be read.
[[nodiscard]] bool EffectiveUserId(int pid, unsigned int& uid);

// The absolute path of the file `pid` executes, links resolved, without the
// " (deleted)" mark of a file removed since it was started (a file whose name
// really ends so keeps its name). False for a process
// without an executable (kernel threads, zombies), one that ended, and one the
// caller may not inspect (another user's, unless the caller is root).
[[nodiscard]] bool ExecutablePath(int pid, std::string& path);

// Every process that holds `path` open, runs it, or has it as its working
// folder: the file is matched by device and inode, so any name of it counts.
// Appends the ids in ascending order; processes the caller may not inspect are
// not seen. False when `path` cannot be looked up or /proc cannot be read: a
// failed query never reads as "nobody holds the file".
[[nodiscard]] bool ProcessesHoldingFile(const std::string& path, std::vector<int>& pids,
                                        std::string& error);

// The "CFBundleIdentifier" of the application bundle that `pid` runs from:
// when its executable lies directly in "X.app/Contents/MacOS/", the string in
// "X.app/Contents/Info.plist". False when the process runs from no bundle, or
// the bundle has no string identifier.
[[nodiscard]] bool BundleIdentifier(int pid, std::string& bundle_id);

}  // namespace Quoventa::Platform::ProcessTable
