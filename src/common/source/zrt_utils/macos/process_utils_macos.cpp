// ProcessUtils: the program's own location and the same-privilege launch.
#include <cerrno>

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/path.hpp>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils.h"
#include "platform/platform_root.h"
#include "platform/trusted_path.h"
#include "platform/user_identity.h"

namespace Quoventa::ZRTUtils::ProcessUtils {
namespace {

namespace Platform = Quoventa::Platform;
using UtilsLogStatementManager::LogStatement;

// The system's tool that starts application bundles.
constexpr char kOpenTool[] = "/usr/bin/open";

// The Warn line is always tagged "VerifyProcessSignature", whichever caller uses this check.
bool ExistsOrLog(const std::string& exe, const std::string& tag) {
  if (FileSystemUtil::IsFileExists(exe, tag)) return true;
  LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", "VerifyProcessSignature", "]"), tag,
                    "Path:", exe, "doesn't exists");
  return false;
}

// The status of code that was not opened for its check, with a Warn line that
// names the entry and the reason (nothing is said of a folder that is no bundle).
ZRTStatus RefusedCode(const std::string& exe, const Platform::TrustedPath::Refusal& refusal,
                      const char* function, const std::string& tag) {
  // A folder returns ZRT_STATUS_PATH_IS_DIRECTORY without a log line. Error number 0 means the
  // entry was refused because another user may change it; any other number is a signature refusal.
  // Both return ZRT_STATUS_INVALID_DIGITAL_SIGNATURE.
  if (refusal.error_number == EISDIR) return ZRT_STATUS_PATH_IS_DIRECTORY;
  LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", function, "]"), tag, exe,
                    refusal.error_number == 0 ? "refused, another user may rewrite or replace it:"
                                              : "signature refused:",
                    refusal.reason);
  return ZRT_STATUS_INVALID_DIGITAL_SIGNATURE;
}

}  // namespace

namespace detail {

ZRTStatus OpenCheckedProgram(const std::string& exe, bool acceptAnySigner, Platform::UserId runsAs,
                             const std::string& tag, Platform::ScopedFd& program) {
  if (!ExistsOrLog(exe, tag)) return ZRT_STATUS_FILE_NOT_FOUND;
  Platform::TrustedPath::Refusal refusal;
  Platform::ScopedFd fd = Platform::TrustedPath::OpenFile(exe, runsAs, refusal);
  if (!fd.valid()) return RefusedCode(exe, refusal, __func__, tag);
  // The signature is checked on the opened descriptor, not looked up again by name; program
  // receives the descriptor only on success and is left untouched otherwise.
  const ZRTStatus status =
      SignatureUtils::IsOpenFileSignatureValid(fd.get(), exe, acceptAnySigner, tag);
  if (status == ZRT_STATUS_SUCCESS) program = std::move(fd);
  return status;
}

// Example: exe "/A/X.app", args {"-v"}, background set gives {SystemPath("/usr/bin/open"), "-g",
// "/A/X.app", "--args", "-v"}; a plain program gives {exe, args...}.
ZRTStatus PrepareCheckedLaunch(const std::string& exe, const std::vector<std::string>& args,
                               bool background, Platform::UserId runsAs, const std::string& tag,
                               std::vector<std::string>& argv, Platform::ScopedFd& program) {
  std::vector<std::string> command;
  // The extension is compared exactly, so "X.APP" takes the plain-program branch.
  if (boost::filesystem::path(exe).extension().string() == kAppSuffix) {
    if (!ExistsOrLog(exe, tag)) return ZRT_STATUS_FILE_NOT_FOUND;
    Platform::TrustedPath::Refusal refusal;
    const Platform::ScopedFd bundle = Platform::TrustedPath::OpenBundle(exe, runsAs, refusal);
    if (!bundle.valid()) return RefusedCode(exe, refusal, __func__, tag);
    // The launcher tool finds the bundle by its name again; nobody but root
    // and the user can have changed what that name leads to since.
    const ZRTStatus status =
        SignatureUtils::IsOpenBundleSignatureValid(bundle.get(), exe, false, tag);
    if (status != ZRT_STATUS_SUCCESS) return status;
    command = {Platform::SystemPath(kOpenTool), background ? "-g" : "-a", exe};
    if (!args.empty()) command.push_back("--args");
  } else {
    const ZRTStatus status = OpenCheckedProgram(exe, false, runsAs, tag, program);
    if (status != ZRT_STATUS_SUCCESS) return status;
    command = {exe};
  }
  command.insert(command.end(), args.begin(), args.end());
  argv = std::move(command);
  return ZRT_STATUS_SUCCESS;
}

bool ExitCodeOf(const Platform::ExitReport& report, int& exitCode) {
  // Both a normal exit and a signal report report.code; any other ending fails and leaves exitCode
  // unchanged.
  switch (report.ending) {
    case Platform::ExitReport::Ending::kExited:
    case Platform::ExitReport::Ending::kSignaled:
      exitCode = report.code;
      return true;
    default:
      return false;
  }
}

}  // namespace detail

std::string GetAppPath(const std::string& /*tag*/) {
  // Derived from the running executable's own location, read through boost::dll.
  return detail::AppPathForExecutable(boost::dll::program_location().string());
}

ZRTStatus VerifyProcessSignature(const std::string& exe, const bool& acceptAnySigner,
                                 const std::string& tag) {
  // A missing file returns ZRT_STATUS_FILE_NOT_FOUND with a Warn line before any signature check.
  if (!ExistsOrLog(exe, tag)) return ZRT_STATUS_FILE_NOT_FOUND;
  return SignatureUtils::IsSignatureValidImpl(exe, acceptAnySigner, tag);
}

ZRTStatus LaunchProcessWithSamePrivilege(const std::string& exe,
                                         const std::vector<std::string>& args, bool background,
                                         int* exitCode, const bool& noWait, int* pid,
                                         const std::string& tag) {
  std::vector<std::string> argv;
  Platform::ScopedFd program;
  // Checked against the effective user, the user the launched program runs as.
  const ZRTStatus verified = detail::PrepareCheckedLaunch(
      exe, args, background, Platform::EffectiveUserId(), tag, argv, program);
  if (verified != ZRT_STATUS_SUCCESS) return verified;
  Platform::LaunchOptions options;
  // For a bundle, program was never set, so program_fd carries what an empty ScopedFd holds.
  options.program_fd = program.get();

  Platform::ExitReport report;
  // With noWait, the process is started detached and the call returns at once with its pid;
  // exitCode is written only when the launch fails.
  if (noWait) {
    pid_t started = -1;
    if (!Platform::LaunchDetached(argv, options, &started, &report)) {
      if (exitCode != nullptr) *exitCode = report.code;
      return ZRT_STATUS_FAILED;
    }
    if (pid != nullptr) *pid = started;
    return ZRT_STATUS_SUCCESS;
  }

  Platform::Child child;
  if (!Platform::Launch(argv, options, &child, &report)) {
    if (exitCode != nullptr) *exitCode = report.code;
    return ZRT_STATUS_FAILED;
  }
  // The pid is handed out before the wait, so the caller has it even when the ending cannot be
  // read.
  if (pid != nullptr) *pid = child.pid();
  report = child.Wait();
  int code = 0;
  // An ending that is neither an exit nor a signal returns ZRT_STATUS_FAILED with exitCode
  // untouched.
  if (!detail::ExitCodeOf(report, code)) return ZRT_STATUS_FAILED;
  if (exitCode != nullptr) *exitCode = code;
  return ZRT_STATUS_SUCCESS;
}

}  // namespace Quoventa::ZRTUtils::ProcessUtils
