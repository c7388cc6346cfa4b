// ProcessUtils: command-line and silent runs, the launch as an ordinary user,
// shared libraries, and the environment.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <exception>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_runs.h"
#include "common/source/zrt_utils/xplat/process_utils_table.h"
#include "common/source/zrt_utils/xplat/signature_utils.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "platform/console_user.h"
#include "platform/library_loading.h"
#include "platform/task.h"

// `environ` is the POSIX array of this process's own environment. GetSystemEnvironmentVariables
// walks it directly, and it is declared here because no standard header has to declare it.
extern char** environ;

namespace Quoventa::ZRTUtils::ProcessUtils {

namespace {

namespace Platform = Quoventa::Platform;
using LogUtils::Logging;
using Platform::ExitReport;
using UtilsLogStatementManager::LogStatement;

// A library load that failed by an exception without an error code.
constexpr int kLoadFailedWithoutCode = 99001;

// Wraps the function name in brackets, as in "[LaunchProcessDeElevated]". Every log line in this
// file starts with this part.
std::string Prefix(const char* function) { return LogStatement("[", function, "]"); }

// The first "/"-free name in the absolute folders of PATH that is an
// executable file; empty when there is none. Relative folders would make the
// program depend on the working folder, so they are passed over.
std::string FindInPath(const std::string& name) {
  // An unset PATH gives an empty result with no fallback search list. ExecuteCommandSilently then
  // fails with "program not found in PATH".
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  const std::string folders(path);
  size_t start = 0;
  // `<=` lets one more empty piece follow a trailing ':', and that piece is skipped below.
  // Example: PATH "/a::b" checks "/a", then skips "" and the relative "b". After the last piece,
  // `start` is size + 1 and the loop ends.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    // Both tests must pass. An executable directory, or a matching file without execute
    // permission, is passed over, and the search goes on in the later folders.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// The common end of the silent runs: output to /dev/null, then wait for the
// child or leave it running on its own.
ZRTStatus RunSilently(const std::string& command, const std::vector<std::string>& argv,
                      Platform::LaunchOptions options, int& exitCode, bool noWait,
                      const std::string& tag) {
  Logging(LOGLEVEL_DEBUG, Prefix("ExecuteCommandSilently"), tag, "Executing command: ", command);
  // `options` is taken by value, so forcing the output to be discarded does not change the
  // caller's copy.
  options.output = Platform::ChildOutput::kDiscard;
  ExitReport report;
  if (noWait) {
    if (Platform::LaunchDetached(argv, options, nullptr, &report)) {
      // A detached child's exit is never observed. Zero here only means the launch itself worked.
      exitCode = 0;
      return ZRT_STATUS_SUCCESS;
    }
  } else {
    report = Platform::Run(argv, options);
    // Success depends only on what detail::ExitCodeOf accepts from the report. The child's own
    // code comes back through `exitCode`, so callers must look at it.
    if (detail::ExitCodeOf(report, exitCode)) return ZRT_STATUS_SUCCESS;
  }
  // Both a failed detached launch and a run report that ExitCodeOf rejects end here, logging the
  // report's error text.
  Logging(LOGLEVEL_WARN, Prefix("ExecuteCommandSilently"), tag, "Exception caught()", report.error);
  return ZRT_STATUS_FAILED;
}

}  // namespace

namespace detail {

// Splits on spaces that lie outside double quotes, with no escape handling. Example: `-a "x y" b`
// gives {"-a", "x y", "b"}. Runs of spaces produce no empty pieces because `add` ignores empty
// ranges.
std::vector<std::string> SplitCommandLineArguments(const std::string& text) {
  std::vector<std::string> pieces;
  auto add = [&](size_t begin, size_t end) {
    if (end <= begin) return;
    // Only a quote pair at both ends of a piece is removed. For `a"b c"` the first character is
    // not a quote, so the piece stays `a"b c"` with its quotes.
    if (end - begin >= 2 && text[begin] == '"' && text[end - 1] == '"') {
      ++begin;
      --end;
    }
    pieces.push_back(text.substr(begin, end - begin));
  };
  bool in_quotes = false;
  size_t begin = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // An unmatched quote leaves `in_quotes` set to the end of the text, so everything after it
    // becomes one piece.
    if (text[i] == '"') in_quotes = !in_quotes;
    if (!in_quotes && text[i] == ' ') {
      add(begin, i);
      begin = i + 1;
    }
  }
  // Flushes the last piece, which has no space after it. Empty text gives an empty vector.
  add(begin, text.size());
  return pieces;
}

}  // namespace detail

// Runs `exe` as the current user and waits up to `timeout`. It first checks that the file exists,
// then opens and verifies it with OpenCheckedProgram. The verified descriptor is handed to the
// launch as program_fd.
ZRTStatus LaunchProcessWithSamePrivilege(const std::string& exe, const std::string& args,
                                         const std::chrono::milliseconds& timeout, int& exitCode,
                                         const bool& acceptAnySigner, const std::string& tag) {
  const std::string prefix = Prefix("LaunchProcessWithSamePrivilege");
  try {
    if (exe.empty()) {
      Logging(LOGLEVEL_ERROR, prefix, tag, "Executable file path can't be empty.");
      return ZRT_STATUS_INVALID_FILE_PATH;
    }
    boost::system::error_code ec;
    const boost::filesystem::file_status status = boost::filesystem::status(exe, ec);
    // With an error_code argument, status() does not throw. Any lookup error is treated the same
    // as a missing file.
    if (ec || status.type() == boost::filesystem::file_not_found) {
      Logging(LOGLEVEL_ERROR, prefix, tag, "Executable file doesn't exist: ", exe);
      return ZRT_STATUS_INVALID_FILE_PATH;
    }
    Platform::ScopedFd program;
    const ZRTStatus verified =
        detail::OpenCheckedProgram(exe, acceptAnySigner, Platform::EffectiveUserId(), tag, program);
    if (verified != ZRT_STATUS_SUCCESS) return verified;

    // `command` is used only in the log. The child's arguments are built separately, so this
    // quoting never reaches the child.
    std::string command = StringUtils::QuoteFilePath(exe, "");
    if (!args.empty()) command += " " + args;
    Logging(LOGLEVEL_INFO, prefix, tag, "To execute command line: ", command);

    // `args` is re-split by SplitCommandLineArguments, and `exe` goes in front as argv[0]. Quoting
    // in `args` therefore follows that function's rules, not a shell's.
    std::vector<std::string> argv = detail::SplitCommandLineArguments(args);
    argv.insert(argv.begin(), exe);
    Platform::LaunchOptions options;
    options.program_fd = program.get();
    // The child starts in the folder that holds `exe`. A relative `exe` is first made absolute
    // against the current working folder.
    options.working_directory = boost::filesystem::absolute(exe).parent_path().string();
    // The launch layer reads zero as "no limit"; here it means no time at all.
    options.timeout = std::max(timeout, std::chrono::milliseconds(1));
    const ExitReport report = Platform::Run(argv, options);
    if (detail::ExitCodeOf(report, exitCode)) return ZRT_STATUS_SUCCESS;
    // A timeout and other failures differ only in the log line; both return ZRT_STATUS_FAILED.
    if (report.ending == ExitReport::Ending::kTimedOut) {
      Logging(LOGLEVEL_WARN, prefix, tag, "Command line execution: ", command, " timed out");
    } else {
      Logging(LOGLEVEL_ERROR, prefix, tag, "Exception caught(): ", report.error);
    }
    return ZRT_STATUS_FAILED;
  } catch (const std::exception& e) {
    Logging(LOGLEVEL_ERROR, prefix, tag, "Exception caught(): ", std::string(e.what()));
  } catch (...) {
    Logging(LOGLEVEL_ERROR, prefix, tag, "Some exception occured during command execution");
  }
  return ZRT_STATUS_FAILED;
}

// When running as root, this starts `exe` detached as another user and returns once the child has
// started. The caller gets its pid, not an exit code. The user is `uid` when it is at least 1,
// otherwise the console user.
ZRTStatus LaunchProcessDeElevated(const std::string& exe, const std::vector<std::string>& args,
                                  const int& uid, bool background, int* exitCode, int* pid,
                                  const bool& abortIfNotDeElevated, const bool& /*unused*/,
                                  const std::string& tag) {
  if (!IsCurrentProcessRunningAsRoot(tag)) {
    // Without root there is no privilege to drop. The request goes straight to the same-privilege
    // launch with the caller's `background`, `exitCode` and `pid`.
    return LaunchProcessWithSamePrivilege(exe, args, background, exitCode, true, pid, tag);
  }
  Platform::UserId target = 0;
  // A `uid` of 0 or below means "use the console user". No console user, or a console user with id
  // 0, fails outright, so id 0 is never the target.
  if (uid >= 1) {
    target = static_cast<Platform::UserId>(uid);
  } else {
    const std::optional<Platform::ConsoleUser> console = Platform::CurrentConsoleUser();
    if (!console || console->id == 0) return ZRT_STATUS_FAILED;
    target = console->id;
  }

  const std::string prefix = Prefix("LaunchProcessDeElevated");
  // `what` says why the program does not run as the target user.
  auto not_de_elevated = [&](const std::string& what) {
    // `abortIfNotDeElevated` chooses between failing here and falling back to a launch with the
    // current, root, privileges.
    if (abortIfNotDeElevated) {
      Logging(LOGLEVEL_WARN, prefix, tag, what + ". Skipping De-elevation!");
      return ZRT_STATUS_FAILED;
    }
    Logging(LOGLEVEL_WARN, prefix, tag, what + ". Launching process (", exe,
            ") with same priveleges");
    return LaunchProcessWithSamePrivilege(exe, args, background, exitCode, true, pid, tag);
  };

  // The child takes on the user's groups and home from the user database; a
  // user without an entry there is never switched to.
  Platform::UserSwitch user;
  std::string error;
  if (!Platform::UserSwitchFor(target, &user, &error)) {
    return not_de_elevated("Cannot look up user id " + std::to_string(target) + " (" + error +
                           "), no user switch tried");
  }

  std::vector<std::string> argv;
  Platform::ScopedFd program;
  const ZRTStatus verified =
      detail::PrepareCheckedLaunch(exe, args, background, user.uid, tag, argv, program);
  if (verified != ZRT_STATUS_SUCCESS) return verified;
  Platform::LaunchOptions options;
  options.program_fd = program.get();
  options.run_as = user;
  pid_t started = -1;
  ExitReport failure;
  if (!Platform::LaunchDetached(argv, options, &started, &failure)) {
    // Only a failed user switch takes the fallback path. Any other launch failure reports
    // `failure.code` through `exitCode`, when given, and returns ZRT_STATUS_FAILED.
    if (failure.user_switch_failed) {
      Logging(LOGLEVEL_DEBUG, prefix, tag, "Cannot run as user id", std::to_string(target) + ":",
              failure.error);
      return not_de_elevated("Failed to set euid");
    }
    if (exitCode != nullptr) *exitCode = failure.code;
    return ZRT_STATUS_FAILED;
  }
  // `pid` is written only on success; on failure the caller's value is left untouched.
  if (pid != nullptr) *pid = started;
  return ZRT_STATUS_SUCCESS;
}

ZRTStatus ExecuteProcessWithArguments(const std::string& exe, const std::vector<std::string>& args,
                                      int* exitCode, const bool& noWait, const std::string& tag) {
  int ignored = 0;
  // `code` binds to a local when `exitCode` is null, so RunSilently can always write through a
  // reference.
  int& code = exitCode != nullptr ? *exitCode : ignored;
  Platform::ScopedFd program;
  const ZRTStatus verified =
      detail::OpenCheckedProgram(exe, false, Platform::EffectiveUserId(), "", program);
  if (verified != ZRT_STATUS_SUCCESS) {
    Logging(LOGLEVEL_WARN, Prefix("ExecuteProcessWithArguments"), tag,
            "Error occured in verifying process (", exe,
            "). Error code:", StringUtils::ZRTStatusToString(static_cast<int>(verified), tag));
    return verified;
  }
  std::string command = StringUtils::QuoteFilePath(exe, tag);
  if (!args.empty()) command += " " + StringUtils::GetCommandLineArgsString(args, tag);
  // Unlike the string forms, `args` goes to the child element by element without re-splitting, so
  // an element that contains spaces stays one argument.
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  Platform::LaunchOptions options;
  options.program_fd = program.get();
  try {
    return RunSilently(command, argv, options, code, noWait, tag);
  } catch (const std::exception& e) {
    Logging(LOGLEVEL_WARN, Prefix("ExecuteCommandSilently"), tag, "Exception caught()",
            std::string(e.what()));
  }
  return ZRT_STATUS_FAILED;
}

// Splits `command` on spaces, resolves a bare program name through the absolute PATH folders, and
// runs it with output discarded. No shell is involved, so pipes, redirections and variables in
// `command` reach the program as literal text.
ZRTStatus ExecuteCommandSilently(const std::string& command, int& exitCode, const bool& noWait,
                                 const std::string& tag) {
  const std::string prefix = Prefix("ExecuteCommandSilently");
  if (command.empty()) {
    Logging(LOGLEVEL_WARN, prefix, tag, "Input command is empty!");
    return ZRT_STATUS_BAD_ARGS;
  }
  try {
    std::vector<std::string> argv = detail::SplitCommandLineArguments(command);
    // A command made only of spaces passes the emptiness test above but splits into nothing.
    if (argv.empty()) {
      Logging(LOGLEVEL_WARN, prefix, tag, "Exception caught()", "no program in: " + command);
      return ZRT_STATUS_FAILED;
    }
    // A first word that contains "/" is used as given, and a relative one resolves against the
    // working folder. Only bare names are searched in PATH.
    if (argv.front().find('/') == std::string::npos) {
      const std::string found = FindInPath(argv.front());
      if (found.empty()) {
        Logging(LOGLEVEL_WARN, prefix, tag, "Exception caught()",
                "program not found in PATH: " + argv.front());
        return ZRT_STATUS_FAILED;
      }
      argv.front() = found;
    }
    // Default options are used: no OpenCheckedProgram step and no program_fd. The resolved path
    // itself is launched.
    return RunSilently(command, argv, Platform::LaunchOptions(), exitCode, noWait, tag);
  } catch (const std::exception& e) {
    Logging(LOGLEVEL_WARN, prefix, tag, "Exception caught()", std::string(e.what()));
  } catch (...) {
    Logging(LOGLEVEL_WARN, prefix, tag, "Some exception occured during command execution");
  }
  return ZRT_STATUS_FAILED;
}

// The detailed outcome is thrown away. Callers can only tell whether the returned library is
// loaded.
boost::dll::shared_library LoadSharedLibrary(const boost::filesystem::path& library,
                                             const std::string& tag) {
  bool fileExists = true;
  bool signatureValid = true;
  int errorCode = 0;
  std::string errorText;
  return LoadSharedLibrary_Detailed(library, fileExists, signatureValid, errorCode, errorText, tag);
}

boost::dll::shared_library LoadSharedLibrary_Detailed(const boost::filesystem::path& library,
                                                      bool& fileExists, bool& signatureValid,
                                                      int& errorCode, std::string& errorText,
                                                      const std::string& tag) {
  // All outputs are reset first, so values left from an earlier call never survive.
  fileExists = true;
  signatureValid = true;
  errorCode = 0;
  errorText.clear();
  const std::string path = StringUtils::PathToOSString(library, tag);
  const std::string prefix = Prefix("LoadSharedLibrary_Detailed");
  boost::dll::shared_library loaded;
  boost::system::error_code ec;
  try {
    if (!FileSystemUtil::IsFileExists(path, tag)) {
      Logging(LOGLEVEL_WARN, prefix, tag, "File doesn't exist:", path);
      fileExists = false;
      errorCode = 2;
      errorText = "file does not exist: " + path;
      return loaded;
    }
    // Opened once: the descriptor that is checked is the one that is loaded.
    Platform::ScopedFd fd;
    const ZRTStatus verified =
        detail::OpenCheckedProgram(path, false, Platform::EffectiveUserId(), "", fd);
    if (verified != ZRT_STATUS_SUCCESS) {
      Logging(LOGLEVEL_WARN, prefix, tag, "Error occurred while loading library:", path,
              ".Error code:", StringUtils::ZRTStatusToString(static_cast<int>(verified), tag));
      signatureValid = false;
      // `errorCode` holds a ZRTStatus here. Elsewhere it is a boost error value or
      // kLoadFailedWithoutCode, so read it together with `fileExists` and `signatureValid`.
      errorCode = verified;
      errorText = "cannot verify the digital signature for this file: " + path;
      return loaded;
    }
    std::string load_path;
    std::string error;
    // The load goes through the path PathForDescriptor gives for the checked descriptor, following
    // the note above. When no such path can be made, too_many_files_open is recorded as the error.
    if (Platform::LibraryLoading::PathForDescriptor(fd, load_path, error)) {
      loaded.load(load_path, boost::dll::load_mode::default_mode, ec);
    } else {
      ec = boost::system::errc::make_error_code(boost::system::errc::too_many_files_open);
    }
    if (ec) {
      errorCode = ec.value();
      errorText = ec.message() + " :: " + path;
      Logging(LOGLEVEL_ERROR, prefix, tag, "Error code: ", errorCode, " (", errorText, ") ",
              "occurred while loading shared library:", path);
      // On error the library is unloaded, so the caller receives an object that is not loaded.
      loaded.unload();
    }
    return loaded;
  } catch (const std::exception& e) {
    // Only a boost system_error carries a code. For any other exception `ec` stays zero, and
    // kLoadFailedWithoutCode is reported below.
    if (const auto* system_error = dynamic_cast<const boost::system::system_error*>(&e)) {
      ec = system_error->code();
    }
    Logging(LOGLEVEL_ERROR, prefix, tag, "Exception: ", boost::diagnostic_information(e),
            "occurred while loading shared library:", path);
    errorCode = ec.value() != 0 ? ec.value() : kLoadFailedWithoutCode;
    errorText = ec.message() + " - " + e.what() + " :: " + path;
    loaded.unload();
    return boost::dll::shared_library();
  }
}

// Unloads only when loaded, so a second call, or a call on a library that never loaded, does
// nothing.
void UnloadSharedLibrary(boost::dll::shared_library& library, const std::string& /*tag*/) {
  if (library.is_loaded()) library.unload();
}

void GetSystemEnvironmentVariables(std::map<std::string, std::string>& variables,
                                   const std::string& tag) {
  // `variables` is not cleared. emplace keeps a value that is already present, so an existing
  // name, or a name repeated in `environ`, keeps its first value.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const size_t equals = text.find('=');
    // An entry without "=" becomes a name with an empty value. An entry that starts with "=" has
    // an empty name and is skipped.
    const std::string name = text.substr(0, equals);
    if (name.empty()) continue;
    const std::string value = equals == std::string::npos ? "" : text.substr(equals + 1);
    variables.emplace(StringUtils::OSStringToString(name, tag),
                      StringUtils::OSStringToString(value, tag));
  }
}

}  // namespace Quoventa::ZRTUtils::ProcessUtils
