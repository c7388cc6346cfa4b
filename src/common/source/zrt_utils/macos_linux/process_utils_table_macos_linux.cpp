// ProcessUtils: the process table, liveness and termination, the run lock of
// the installer service, and the current process's privileges.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <new>
#include <set>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_table.h"
#include "platform/process_table.h"
#include "platform/scoped_fd.h"

namespace Quoventa::ZRTUtils::ProcessUtils {

namespace {

namespace Table = Quoventa::Platform::ProcessTable;
using LogUtils::Logging;
using UtilsLogStatementManager::LogStatement;

// A pid file is a few digits; anything longer is not one.
constexpr size_t kLockFileReadLimit = 64;

// The folder whose processes are terminated, in the form the table reports
// executables in (links resolved), without a trailing separator. A relative
// folder stays as given and so matches no executable.
std::string FolderAsTableReportsIt(const std::string& directory) {
  // A relative folder is never resolved. Its text is only trimmed below.
  boost::filesystem::path folder(directory);
  if (folder.is_absolute()) {
    boost::system::error_code ec;
    // canonical resolves links and ".." and needs the folder to exist. On any error the absolute
    // form given by the caller is kept as it is.
    const boost::filesystem::path resolved = boost::filesystem::canonical(folder, ec);
    if (!ec) folder = resolved;
  }
  std::string text = folder.string();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The ids of the table; false when it cannot be read or is empty.
bool ReadTable(std::vector<int>& pids) {
  std::string error;
  // An empty list counts as failure as well, so callers never go on with no ids at all.
  return Table::ListProcessIds(pids, error) && !pids.empty();
}

// Digits only, optionally followed by blanks or a line end, naming a pid above 0.
bool ParseLockFilePid(const std::string& text, int& pid) {
  // Examples: "123\n" gives 123. "12 3" fails because a digit follows a blank. "" fails. "0" fails
  // on `value <= 0`. Digits too many for an int fail in from_chars with an out-of-range error.
  const size_t digits_end = text.find_first_not_of("0123456789");
  const size_t digits = digits_end == std::string::npos ? text.size() : digits_end;
  if (digits == 0) return false;
  if (digits_end != std::string::npos &&
      text.find_first_not_of(" \t\r\n", digits_end) != std::string::npos) {
    return false;
  }
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + digits, value);
  if (ec != std::errc() || ptr != text.data() + digits || value <= 0) return false;
  pid = value;
  return true;
}

// The run-lock file's text when it is a regular file owned by root or by us,
// read from the very object that was checked.
bool ReadTrustedLockFile(const std::string& path, std::string& text, const std::string& tag) {
  // O_NOFOLLOW refuses a link as the last path component. O_NONBLOCK keeps open() from blocking on
  // a FIFO at that path, which fstat then rejects as not a regular file.
  const Quoventa::Platform::ScopedFd fd(Quoventa::Platform::RetryOnEintr(
      [&] { return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.valid()) return false;
  struct stat st {};
  // Type and owner are taken from the open descriptor, not the path, so the object that is checked
  // is the one read below.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != 0 && st.st_uid != geteuid())) {
    Logging(LOGLEVEL_DEBUG, LogStatement("[", "IsJORVInstallerRunning", "]"), tag,
            "JORV Installer lock file is not a file owned by root or by this user. Ignoring!");
    return false;
  }
  // At most kLockFileReadLimit + 1, that is 65, bytes are kept. A longer file is cut to that
  // length before parsing.
  char buffer[kLockFileReadLimit + 1];
  size_t total = 0;
  while (total < sizeof(buffer)) {
    const ssize_t n = Quoventa::Platform::RetryOnEintr(
        [&] { return read(fd.get(), buffer + total, sizeof(buffer) - total); });
    // A read error rejects the file as a whole, even if some bytes were already read.
    if (n < 0) return false;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  text.assign(buffer, total);
  return true;
}

}  // namespace

// Appends the executable path of each listed pid whose path can be read; pids with unreadable
// paths are skipped without notice. `paths` is not cleared first.
ZRTStatus GetRunningProcessList(std::vector<std::string>& paths, const std::string& /*tag*/) {
  std::vector<int> pids;
  if (!ReadTable(pids)) {
    Logging(LOGLEVEL_ERROR, LogStatement("[", "GetRunningProcessList", "]"),
            "Unable to get running process list");
    return ZRT_STATUS_FAILED;
  }
  for (const int pid : pids) {
    std::string path;
    if (Table::ExecutablePath(pid, path)) paths.push_back(std::move(path));
  }
  return ZRT_STATUS_SUCCESS;
}

std::vector<std::string> GetRunningProcessListAsUser() {
  std::vector<std::string> paths;
  if (GetRunningProcessList(paths, "") != ZRT_STATUS_SUCCESS || paths.empty()) {
    Logging(LOGLEVEL_WARN, LogStatement("[", "GetRunningProcessListAsUser", "]"),
            "Unable to get running processes list");
    return {};
  }
  // Paths are deduplicated, then reduced to file names. The set returns names sorted, and two
  // different programs with the same file name appear once.
  const std::set<std::string> distinct_paths(paths.begin(), paths.end());
  std::set<std::string> names;
  for (const std::string& path : distinct_paths) {
    names.insert(boost::filesystem::path(path).filename().string());
  }
  std::vector<std::string> result(names.begin(), names.end());
  if (!result.empty()) {
    Logging(LOGLEVEL_INFO, LogStatement("[", "GetRunningProcessListAsUser", "]"),
            "Get running user process list successful");
  }
  return result;
}

namespace {

// The frame of the two instance counts: `matches` decides for each listed path.
template <typename Matches>
ZRTStatus CountListedProcesses(const char* function, unsigned int& count, const std::string& tag,
                               Matches matches) {
  std::vector<std::string> paths;
  const ZRTStatus status = GetRunningProcessList(paths, "");
  if (status != ZRT_STATUS_SUCCESS) {
    Logging(LOGLEVEL_WARN, LogStatement("[", function, "]"), tag,
            "Error occurred:", StringUtils::ZRTStatusToString(static_cast<int>(status), tag));
    return status;
  }
  // `count` is set only on success. On failure it keeps the caller's value.
  count = 0;
  for (const std::string& listed : paths) {
    if (matches(listed)) ++count;
  }
  return ZRT_STATUS_SUCCESS;
}

}  // namespace

ZRTStatus GetRunningProcessInstanceCountByPath(const std::string& path, unsigned int& count,
                                               const std::string& tag) {
  return CountListedProcesses(
      "GetRunningProcessInstanceCountByPath", count, tag,
      [&](const std::string& listed) { return FileSystemUtil::IsEquivalent(path, listed, tag); });
}

ZRTStatus GetRunningProcessInstanceCountByName(const std::string& name, unsigned int& count,
                                               const std::string& tag) {
  return CountListedProcesses("GetRunningProcessInstanceCountByName", count, tag,
                              [&](const std::string& listed) {
                                // Exact, case-sensitive comparison with the last path component
                                // only. Example: "app" matches "/opt/x/app" but not
                                // "/opt/x/app.bin".
                                return boost::filesystem::path(listed).filename().string() == name;
                              });
}

// Appends the pid of each process whose bundle identifier is in `bundleIds`. Processes without a
// readable identifier are skipped, and `pids` is not cleared first.
ZRTStatus GetRunningProcessPids(const std::unordered_set<std::string>& bundleIds,
                                std::vector<unsigned int>& pids, const std::string& /*tag*/) {
  std::vector<int> table;
  if (!ReadTable(table)) return ZRT_STATUS_FAILED;
  for (const int pid : table) {
    std::string bundle_id;
    if (Table::BundleIdentifier(pid, bundle_id) && bundleIds.count(bundle_id) != 0) {
      pids.push_back(static_cast<unsigned int>(pid));
    }
  }
  return ZRT_STATUS_SUCCESS;
}

std::unordered_set<unsigned int> GetActiveProcessesPidList(const std::string& /*tag*/) {
  std::vector<int> pids;
  if (!ReadTable(pids)) return {};
  return std::unordered_set<unsigned int>(pids.begin(), pids.end());
}

// Sends SIGKILL to each listed process, other than this one, whose executable lies under
// `directory`.
ZRTStatus TerminateProcessesRunningFromDirectory(const std::string& directory,
                                                 const std::string& /*tag*/) {
  if (directory.empty()) return ZRT_STATUS_BAD_ARGS;
  const std::string folder = FolderAsTableReportsIt(directory);
  // The root folder holds every program of the machine.
  if (folder.empty()) return ZRT_STATUS_BAD_ARGS;
  // The trailing "/" keeps "/opt/app" from matching executables under "/opt/apple".
  const std::string prefix = folder + "/";

  std::vector<int> pids;
  if (!ReadTable(pids)) return ZRT_STATUS_FAILED;

  const int self = static_cast<int>(getpid());
  bool all_sent = true;
  for (const int pid : pids) {
    std::string path;
    // This process is left out, so the caller is never killed by its own request.
    if (pid == self || !Table::ExecutablePath(pid, path)) continue;
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    // A process that ended on its own meanwhile is as good as terminated.
    if (kill(pid, SIGKILL) != 0 && errno != ESRCH) all_sent = false;
  }
  // Success means every signal was delivered or its process was already gone. It does not mean the
  // processes have exited.
  return all_sent ? ZRT_STATUS_SUCCESS : ZRT_STATUS_FAILED;
}

ZRTStatus TerminateProcessViaPid(const int& pid, const std::string& /*tag*/) {
  // 0 and negative values are rejected, since kill() reads them as process groups.
  if (pid < 1) return ZRT_STATUS_BAD_ARGS;
  return TerminateProcessViaPidImpl(pid, "");
}

// No range check is made here. A pid of 0 or below passed straight in reaches kill() as a
// process-group target.
ZRTStatus TerminateProcessViaPidImpl(const int& pid, const std::string& /*tag*/) {
  return kill(pid, SIGKILL) == 0 ? ZRT_STATUS_SUCCESS : ZRT_STATUS_FAILED;
}

// Always ZRT_STATUS_NOT_IMPLEMENTED on this platform.
ZRTStatus TerminateProcessViaPath(const std::string& /*path*/, const std::string& /*tag*/) {
  return ZRT_STATUS_NOT_IMPLEMENTED;
}

ZRTStatus GetPathsOfProcessesUsingFileAtPath(const std::string& path,
                                             std::vector<std::string>& paths,
                                             const std::string& tag) {
  if (!FileSystemUtil::IsFileExists(path, tag)) {
    Logging(LOGLEVEL_WARN, LogStatement("[", "GetPathsOfProcessesUsingFileAtPath", "]"), tag,
            "File path :", path, "doesn't exist");
    return ZRT_STATUS_INVALID_FILE_PATH;
  }
  return GetPathsOfProcessesUsingFileAtPathImpl(std::string(path), paths, tag);
}

ZRTStatus GetPathsOfProcessesUsingFileAtPathImpl(const std::string& path,
                                                 std::vector<std::string>& paths,
                                                 const std::string& /*tag*/) {
  try {
    std::vector<int> pids;
    std::string error;
    if (!Table::ProcessesHoldingFile(path, pids, error)) {
      Logging(LOGLEVEL_WARN, LogStatement("[", "GetPathsOfProcessesUsingFileAtPathImpl", "]"),
              "Unable to query the processes using the file:", error);
      return ZRT_STATUS_FAILED;
    }
    // With no holders the result is ZRT_STATUS_SUCCESS. When the file is held, the result is
    // kStatusProcessesUseFile, even if no executable path could be read.
    if (pids.empty()) return ZRT_STATUS_SUCCESS;
    std::vector<std::string> found;
    for (const int pid : pids) {
      std::string executable;
      if (Table::ExecutablePath(pid, executable)) found.push_back(std::move(executable));
    }
    // Found paths are appended to, not replacing, the caller's list.
    paths.insert(paths.end(), found.begin(), found.end());
    return kStatusProcessesUseFile;
  } catch (const std::bad_alloc&) {
    Logging(LOGLEVEL_WARN, LogStatement("[", "GetPathsOfProcessesUsingFileAtPathImpl", "]"),
            "Memory allocation failed for PIDs");
    return kStatusNoMemoryForPids;
  }
}

bool IsProcessRunning(const unsigned int& pid, const std::string& tag) {
  // 0 and ids that read as negative name process groups, not a process.
  if (pid == 0 || pid > static_cast<unsigned int>(INT_MAX)) return false;
  // Signal 0 only tests whether the pid exists and may be signalled; nothing is delivered.
  if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // EPERM means the process exists but belongs to someone else. Any other error, such as ESRCH,
  // counts as not running.
  if (errno != EPERM) return false;
  Logging(LOGLEVEL_DEBUG, LogStatement("[", "IsProcessRunning", "]"), tag, "Process with pid:", pid,
          "exists but we don't have permission to send signal");
  return true;
}

// The lock file must pass ReadTrustedLockFile, then hold a valid pid, then that pid must be alive.
// Only the pid's liveness is checked, not which program holds it.
bool IsJORVInstallerRunning(const std::string& tag) {
  const std::string lock_file = FileUtils::GetJORVInstallerLockFilePath(tag);
  std::string text;
  if (!ReadTrustedLockFile(lock_file, text, tag)) return false;
  if (text.empty()) {
    Logging(LOGLEVEL_DEBUG, LogStatement("[", "IsJORVInstallerRunning", "]"), tag,
            "JORV Installer lock file exists with an empty pid. Ignoring!");
    return false;
  }
  int pid = 0;
  if (!ParseLockFilePid(text, pid)) {
    Logging(LOGLEVEL_DEBUG, LogStatement("[", "IsJORVInstallerRunning", "]"), tag,
            "Fail to read process id from JORV Installer lock file. Ignoring!");
    return false;
  }
  return IsProcessRunning(static_cast<unsigned int>(pid), "");
}

// Tests the effective uid, so a set-uid-root program counts as root.
bool IsCurrentProcessRunningAsRoot(const std::string& /*tag*/) { return geteuid() == 0; }

// Returns true once the uid is known, even when the name lookup fails; `userName` is then left
// unchanged.
bool GetEffectiveUserIdForProcess(const int& pid, int& uid, std::string& userName) {
  unsigned int effective = 0;
  if (!Table::EffectiveUserId(pid, effective)) return false;
  uid = static_cast<int>(effective);
  // A fixed 16384-byte buffer. If getpwuid_r reports it as too small, the name is simply not set.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(static_cast<uid_t>(effective), &entry, buffer.data(), buffer.size(), &found) ==
          0 &&
      found != nullptr) {
    userName = found->pw_name;
  }
  return true;
}

// Always true on this platform, whatever the path.
bool DoesProcessHaveAdminPrivilege(const std::string& /*path*/, const std::string& /*tag*/) {
  return true;
}

// Always false here, and 680 always reports success without restarting anything.
bool IsRebootRequired(int /*reason*/, const std::string& /*tag*/) { return false; }

ZRTStatus InitiateSystemRestart(const std::string& /*tag*/) { return ZRT_STATUS_SUCCESS; }

}  // namespace Quoventa::ZRTUtils::ProcessUtils
