// ProcessUtils: the process table, liveness, termination and the privilege
// questions about the current process.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace Quoventa::ZRTUtils::ProcessUtils {

// Every function that fills a vector appends to what the caller passed in and
// never clears it; on failure nothing is appended. The table is read afresh on
// every call: a process that ends meanwhile is skipped, a new one may be
// missed. Executable paths are absolute with links resolved. The tag only
// labels log lines.

// Two results of the open-file query that have no name in the status table;
// their names are their decimal texts.
inline constexpr ZRTStatus kStatusProcessesUseFile = static_cast<ZRTStatus>(28);
inline constexpr ZRTStatus kStatusNoMemoryForPids = static_cast<ZRTStatus>(29);

// The executable path of every process the caller may inspect (all of them
// for root, the caller's own otherwise), in table order. 0, or 2 when the table
// cannot be read (Error "Unable to get running process list").
[[nodiscard]] ZRTStatus GetRunningProcessList(std::vector<std::string>& paths,
                                              const std::string& tag);

// The distinct file names of the executables GetRunningProcessList lists, in
// ascending byte order; empty (with a Warn line) when the list fails or is
// empty.
std::vector<std::string> GetRunningProcessListAsUser();

// How many listed processes run the very file `path` names (any name of it
// counts). 0 with `count` written, or the list's status with `count` unchanged.
[[nodiscard]] ZRTStatus GetRunningProcessInstanceCountByPath(const std::string& path,
                                                             unsigned int& count,
                                                             const std::string& tag);

// How many listed processes run an executable whose file name is exactly
// `name` (case-sensitive: "Tool" counts neither "tool" nor "Tool.app").
[[nodiscard]] ZRTStatus GetRunningProcessInstanceCountByName(const std::string& name,
                                                             unsigned int& count,
                                                             const std::string& tag);

// Appends the id of every process that runs from an application bundle whose
// identifier is in `bundleIds` (exact match). 0, or 2 when the table cannot
// be read.
[[nodiscard]] ZRTStatus GetRunningProcessPids(const std::unordered_set<std::string>& bundleIds,
                                              std::vector<unsigned int>& pids,
                                              const std::string& tag);

// The id of every process in the table; empty when it cannot be read.
std::unordered_set<unsigned int> GetActiveProcessesPidList(const std::string& tag);

// Sends SIGKILL to every process whose executable lies inside `directory`
// (at any depth: the path starts with the folder followed by "/", so a sibling
// such as "/Apps/Toolbox" of "/Apps/Tool" is not touched). The calling
// process is never signalled. 4 for an empty directory or the root folder, 2
// when the table cannot be read or a signal could not be sent, else 0 (also
// when nothing matched).
// WARNING: a folder given through a link is compared in its resolved form, as
// the table reports executables that way.
ZRTStatus TerminateProcessesRunningFromDirectory(const std::string& directory,
                                                 const std::string& tag);

// Sends SIGKILL to `pid`: 4 for a pid below 1 (nothing is sent), else the
// result of TerminateProcessViaPidImpl.
ZRTStatus TerminateProcessViaPid(const int& pid, const std::string& tag);

// Sends SIGKILL to `pid`: 0 when it was sent, 2 otherwise.
ZRTStatus TerminateProcessViaPidImpl(const int& pid, const std::string& tag);

// Not implemented on this platform: always 1 (ZRT_STATUS_NOT_IMPLEMENTED).
ZRTStatus TerminateProcessViaPath(const std::string& path, const std::string& tag);

// Appends the executable path of every process that holds the file at `path`
// open, runs it, or works in it. 450 (Warn "File path :" path "doesn't exist")
// for a missing file; otherwise the result of the Impl form.
[[nodiscard]] ZRTStatus GetPathsOfProcessesUsingFileAtPath(const std::string& path,
                                                           std::vector<std::string>& paths,
                                                           const std::string& tag);

// 0 when no process holds the file; 28 (kStatusProcessesUseFile) when some do,
// whether or not their paths could be read; 29 (kStatusNoMemoryForPids) when
// the ids could not be stored; 2 when the query itself failed (the file or the
// table could not be read), which never reads as "nobody holds it".
[[nodiscard]] ZRTStatus GetPathsOfProcessesUsingFileAtPathImpl(const std::string& path,
                                                               std::vector<std::string>& paths,
                                                               const std::string& tag);

// True when a process with this id exists, also one of another user (then a
// Debug line says so). False for 0 and for an id above the largest process
// id, which would otherwise name a process group or every process.
bool IsProcessRunning(const unsigned int& pid, const std::string& tag);

// True when the installer service's run-lock file names a live process. The
// file must be a regular file owned by root or by this process's effective
// user, and hold a process id above 0 in decimal digits (a trailing line end
// or blanks are allowed); anything else reads as "not running".
bool IsJORVInstallerRunning(const std::string& tag);

// True exactly when the effective user id of this process is 0.
bool IsCurrentProcessRunningAsRoot(const std::string& tag = std::string());

// The effective user id of `pid` and that user's login name. False, with both
// outputs unchanged, when the process does not exist or cannot be read. A user
// id without an entry in the user database still gives true, with `userName`
// unchanged.
bool GetEffectiveUserIdForProcess(const int& pid, int& uid, std::string& userName);

// Fixed answers of this platform; none looks at its arguments or the system.
bool DoesProcessHaveAdminPrivilege(const std::string& path, const std::string& tag);  // true
bool IsRebootRequired(int reason, const std::string& tag);                            // false
ZRTStatus InitiateSystemRestart(const std::string& tag);  // 0, does nothing

}  // namespace Quoventa::ZRTUtils::ProcessUtils
