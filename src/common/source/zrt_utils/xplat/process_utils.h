// ProcessUtils: where the running program lies, and the start of another
// program with the caller's own privileges once its code signature has been
// accepted.
//
// Statuses: 0 ZRT_STATUS_SUCCESS, 2 ZRT_STATUS_FAILED, 5
// ZRT_STATUS_FILE_NOT_FOUND, 15 ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, 23
// ZRT_STATUS_PATH_IS_DIRECTORY. `tag` (last argument) only labels log lines;
// the path queries write none.
#pragma once

#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/signature_utils.h"
#include "common/source/zrt_utils/xplat/zrt_status.h"
#include "platform/scoped_fd.h"
#include "platform/task.h"
#include "platform/user_identity.h"

namespace Quoventa::ZRTUtils::ProcessUtils {

// The extension of an application bundle, compared byte for byte.
inline constexpr const char* kAppSuffix = SignatureUtils::kAppSuffix;

// The bundle's path when the program runs inside an application bundle (its
// executable lies in "X/Contents/MacOS/"), else the executable's own path.
// Throws boost::system::system_error when the program cannot find itself.
// Example: /Volumes/Media/Tool.app/Contents/MacOS/Tool ⇒ /Volumes/Media/Tool.app;
//          /Volumes/Media/Tool ⇒ /Volumes/Media/Tool.
std::string GetAppPath(const std::string& tag);

// True when GetAppPath ends in ".app"; `appName` then receives its last
// component ("Tool.app"), and is left as it was otherwise.
bool IsCurrentProcessRunningFromAnApp(std::string& appName, const std::string& tag);

// GetAppPath without its last component (see detail::DeleteLastPathComponent).
std::string GetAppParentPath(const std::string& tag);

// 5 with Warn "Path:" exe "doesn't exists" when nothing is at `exe`; else
// SignatureUtils::IsSignatureValidImpl: 0, 15, or 23 for a folder that is not
// a bundle. Meant for programs about to run, so no extension waives the check.
[[nodiscard]] ZRTStatus VerifyProcessSignature(const std::string& exe, const bool& acceptAnySigner,
                                               const std::string& tag);

// Starts `exe` with `args` (each one argument, never split or quoted) once
// its signature is the maker's team's; the child gets the caller's
// environment, working folder and standard streams.
//
// A program file is opened once, checked through that descriptor and started
// from it, so the file cannot be swapped between check and start. Code that
// anybody but root or the caller may rewrite or replace (the file, a folder on
// its path, or for a bundle an entry under its Contents, with another owner or
// a group or other write bit; see Platform::TrustedPath) is refused before the
// check, since it could change after it (15, Warn line saying which entry and
// why). A path ending in ".app" is a bundle: its seal is checked, then the
// system's "/usr/bin/open" starts it with "-g" (background) or "-a", the
// bundle path, and "--args" followed by `args` when there are any.
//
// Results: 5, 15 or 23 when refused (nothing started, nothing written); 2
// when the program cannot be started (*exitCode, when given, receives the
// errno of the failed step, for example EACCES for a file without execute
// permission); 0 once it runs. *pid, when given, receives the child's id.
// With noWait false the call waits for the end and *exitCode receives the
// child's exit status (0-255), or the number of the signal that ended it (9
// for SIGKILL). With noWait true *exitCode is not written and the child is
// never left a zombie of this process. For a bundle the child is
// "/usr/bin/open".
[[nodiscard]] ZRTStatus LaunchProcessWithSamePrivilege(const std::string& exe,
                                                       const std::vector<std::string>& args,
                                                       bool background, int* exitCode,
                                                       const bool& noWait, int* pid,
                                                       const std::string& tag);

// The executable as it heads a command line: StringUtils::QuoteFilePath(exe)
// when `args` is empty, else `exe` unchanged (even when it holds blanks).
std::string GetQuotedExecutable(const std::string& exe, const std::vector<std::string>& args,
                                const std::string& tag);

// ---- End of public API ------------------------------------------------------

namespace detail {

// GetAppPath's rule for an executable path: the bundle ("X" when the
// executable lies in "X/Contents/MacOS/") when that differs from the
// executable's folder, else the executable path itself. "." and ".."
// components and repeated separators are resolved in the bundle path.
std::string AppPathForExecutable(const std::string& executable);

// The path without its last component: a trailing "/" is ignored, "/" stays
// "/", a single relative component gives "".
// Example: "/Volumes/Media/Tool.app" ⇒ "/Volumes/Media"; "/Tool" ⇒ "/".
std::string DeleteLastPathComponent(const std::string& path);

// The steps of LaunchProcessWithSamePrivilege, for the other launches of
// checked programs.

// Opens the program file `exe` once, for code that runs as (or is loaded by)
// `runsAs`, and checks its signature through that descriptor (no extension
// waives it): 0 with `program` holding the descriptor to start or load from;
// otherwise `program` is unchanged and the result is 5 (Warn "Path:" exe
// "doesn't exists"), 23 for any folder, or 15. Before any check the file is
// refused (15, Warn exe "refused, another user may rewrite or replace it:" and
// the entry and why) when anybody but root or `runsAs` may change it or a
// folder on its path (Platform::TrustedPath).
[[nodiscard]] ZRTStatus OpenCheckedProgram(const std::string& exe, bool acceptAnySigner,
                                           Quoventa::Platform::UserId runsAs,
                                           const std::string& tag,
                                           Quoventa::Platform::ScopedFd& program);

// The argument vector of the launch of `exe` with `args` as `runsAs`, checked
// for the maker's team: for a path ending in ".app" the bundle is opened by the
// same rule as OpenCheckedProgram (every entry under its Contents included),
// its seal checked through that descriptor, and `argv` starts "/usr/bin/open"
// ("-g" or "-a", the bundle, "--args" before any args), `program` stays empty;
// otherwise OpenCheckedProgram fills `program` and `argv` is `exe` then
// `args`. 0, or the refusal's status with `argv` and `program` unchanged.
[[nodiscard]] ZRTStatus PrepareCheckedLaunch(const std::string& exe,
                                             const std::vector<std::string>& args, bool background,
                                             Quoventa::Platform::UserId runsAs,
                                             const std::string& tag, std::vector<std::string>& argv,
                                             Quoventa::Platform::ScopedFd& program);

// The exit code of a child that ended: its exit status, or the number of the
// signal that ended it. False (exitCode unchanged) for a child that never
// started, timed out or could not be waited for.
bool ExitCodeOf(const Quoventa::Platform::ExitReport& report, int& exitCode);

}  // namespace detail

}  // namespace Quoventa::ZRTUtils::ProcessUtils
