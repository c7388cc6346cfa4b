// ProcessUtils: program runs besides the same-privilege launch (a command line
// with a time-out, a launch as an ordinary user, silent runs) and shared
// libraries loaded once their signature is accepted; and the environment.
//
// Every run of a program file, and every library load, opens the file once,
// checks its signature through that descriptor (never waived for an
// extension) and starts or loads it from the same descriptor; a program runs
// from an argument vector: no shell, no PATH search for a program that was
// checked. A file that anybody but root or the caller may write is refused
// (15, Warn line saying who) before its signature is read. Exit codes: the
// child's exit status (0-255) when it ended by itself, or the number of the
// signal that ended it (9 for SIGKILL). Statuses: 0 ZRT_STATUS_SUCCESS, 2
// ZRT_STATUS_FAILED, 4 ZRT_STATUS_BAD_ARGS, 450 ZRT_STATUS_INVALID_FILE_PATH,
// and the signature refusals 5, 15 and 23. `tag` (last argument) only labels
// log lines.
#pragma once

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem/path.hpp>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace Quoventa::ZRTUtils::ProcessUtils {

// Runs `exe` with the arguments of the text `args` in the folder that holds
// `exe`, and waits at most `timeout` for it (a time-out of zero or less lets
// it no time). `args` is split by the command-line rule of
// detail::SplitCommandLineArguments; `exe` itself is never split or unquoted.
// The signature must be the maker's unless acceptAnySigner.
// 450 for an empty or missing exe (Error line); the signature status when
// refused (nothing starts); 0 with `exitCode` set when it ends in time; 2 when
// the time runs out (Warn "Command line execution: " ... " timed out"; the
// child is killed and reaped, `exitCode` unchanged) or it cannot be started
// (Error "Exception caught(): " and the reason).
[[nodiscard]] ZRTStatus LaunchProcessWithSamePrivilege(const std::string& exe,
                                                       const std::string& args,
                                                       const std::chrono::milliseconds& timeout,
                                                       int& exitCode, const bool& acceptAnySigner,
                                                       const std::string& tag);

// Starts `exe` (a program file, or an ".app" bundle through the system's
// application launcher tool) without waiting, as an ordinary user when this
// process runs as root; otherwise exactly LaunchProcessWithSamePrivilege of
// the same-privilege header with noWait true.
//
// As root the user is `uid` when it is 1 or more, else the console user (root
// at the console counts as nobody: result 2, nothing starts). The child
// itself drops to that user before exec: supplementary groups, group id and
// user id (real, effective and saved), then HOME and USER; this process keeps
// its own identity throughout. When the drop cannot be made, the Warn line
// begins with what happened: "Cannot look up user id <n> (<reason>), no user
// switch tried" for a user without an entry in the user database, "Failed to
// set euid" when the child's switch fails. With abortIfNotDeElevated it goes
// on ". Skipping De-elevation!" and the result is 2, nothing runs; without
// it, ". Launching process (" exe ") with same priveleges", and the program
// is started as root, as the caller asked.
// The signature must be the maker's. *pid receives the child's id once it
// runs; *exitCode is written only when the start fails (the errno of the
// failed step). The second flag is not read.
[[nodiscard]] ZRTStatus LaunchProcessDeElevated(const std::string& exe,
                                                const std::vector<std::string>& args,
                                                const int& uid, bool background, int* exitCode,
                                                int* pid, const bool& abortIfNotDeElevated,
                                                const bool& unused, const std::string& tag);

// Runs `exe` with `args` (each one argument) once its signature is the
// maker's, its standard output dropped. The refusal status with Warn "Error
// occured in verifying process (" ... when refused (5 for an empty or missing
// exe). Then as ExecuteCommandSilently: with noWait the child is left running
// on its own and *exitCode receives 0; otherwise the call waits and
// *exitCode receives the exit code. `exitCode` may be null.
[[nodiscard]] ZRTStatus ExecuteProcessWithArguments(const std::string& exe,
                                                    const std::vector<std::string>& args,
                                                    int* exitCode, const bool& noWait,
                                                    const std::string& tag);

// Runs a ready-made command line, without a signature check: split by
// detail::SplitCommandLineArguments, the first piece is the program (looked up
// in the absolute folders of PATH when it holds no "/"), the rest its
// arguments; no shell interprets anything. Its standard output is dropped, so
// it never blocks on a full pipe; standard input and error are the caller's.
// 4 for an empty command (Warn "Input command is empty!"); 2 when it cannot be
// started or waited for (Warn "Exception caught()" and the reason); else 0.
// With noWait `exitCode` receives 0 and the child runs on (it never becomes a
// zombie of this process); otherwise the call waits and `exitCode` receives
// the exit code.
[[nodiscard]] ZRTStatus ExecuteCommandSilently(const std::string& command, int& exitCode,
                                               const bool& noWait, const std::string& tag);

// LoadSharedLibrary_Detailed with the out-parameters thrown away.
boost::dll::shared_library LoadSharedLibrary(const boost::filesystem::path& library,
                                             const std::string& tag);

// Loads the shared library at `library` once its signature is the maker's:
// the file is opened once, checked through that descriptor (never waived for
// an extension) and loaded from the same descriptor. An empty library object
// stands for a failure. The out-parameters start as true, true, 0 and "".
// Missing file: fileExists false, errorCode 2, errorText "file does not
// exist: " and the path (Warn). Refused signature: signatureValid false,
// errorCode the status (15, or 23 for a folder), errorText "cannot verify the
// digital signature for this file: " and the path (Warn). Load failure:
// errorCode and errorText from the loader's error code, " :: " and the path
// (Error). Any other exception: errorCode 99001 when it carries no code.
boost::dll::shared_library LoadSharedLibrary_Detailed(const boost::filesystem::path& library,
                                                      bool& fileExists, bool& signatureValid,
                                                      int& errorCode, std::string& errorText,
                                                      const std::string& tag);

// Closes a loaded library; an empty one is left alone.
void UnloadSharedLibrary(boost::dll::shared_library& library, const std::string& tag);

// Adds every variable of this process's environment that `variables` does not
// hold yet: existing entries keep their values, of two entries with the same
// name the first wins, and entries with an empty name are skipped. The map is
// never cleared.
void GetSystemEnvironmentVariables(std::map<std::string, std::string>& variables,
                                   const std::string& tag);

// ---- End of public API ------------------------------------------------------

namespace detail {

// The pieces of a command-line text: blanks outside double quotes separate
// pieces (several blanks count as one), and a piece wrapped in a pair of
// double quotes loses them. Nothing else is interpreted.
// Example: `-x "a b" c""d  "e"` ⇒ {"-x", "a b", "c\"\"d", "e"}.
std::vector<std::string> SplitCommandLineArguments(const std::string& text);

}  // namespace detail

}  // namespace Quoventa::ZRTUtils::ProcessUtils
