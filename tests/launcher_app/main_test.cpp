// Setup end to end: the built program runs as a separate process, from an
// update bundle or as a plain executable, against an installer service under
// a temporary platform root whose "Installer" records the arguments it got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/installed_service.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "support/virtual_display.h"

namespace {

using QvTest::InstalledService;
using QvTest::InstalledServiceOptions;
using QvTest::ReadFile;
using QvTest::RunCommand;
using QvTest::ScopedEnv;
using QvTest::ScopedPlatformRoot;
using QvTest::TempDir;
using QvTest::WriteFile;

constexpr char kCaption[] = "Quoventa Installation Service";

std::string Joined(const std::vector<std::string>& parts, const std::string& separator = " ") {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : separator) + parts[i];
  return text;
}

// A copy of the built Setup with the bundle's set-up files: inside an
// application bundle ("Update/Setup.app/Contents/MacOS/Setup", set-up files in
// "Contents/Helper") or as a plain executable ("Update/Setup", set-up files
// beside it).
class SetupBundle {
 public:
  explicit SetupBundle(bool app) {
    executable_ = app ? dir_.Join("Update/Setup.app/Contents/MacOS/Setup") : dir_.Join("Update/Setup");
    setup_folder_ = app ? dir_.Join("Update/Setup.app/Contents/Helper") : dir_.Join("Update");
    QvTest::CopyFile(QV_TEST_SETUP_PATH, executable_);
    for (const char* file : {"setup.xml", "SetupRes/qv.logconfig", "SetupRes/locale/en-US/strings.json",
                             "SetupRes/locale/de-DE/strings.json"}) {
      const std::string from = std::string(QV_TEST_SOURCE_DIR) + "/resources/bundle/" + file;
      const std::optional<std::string> bytes = ReadFile(from);
      EXPECT_TRUE(bytes.has_value()) << "cannot read " << from;
      WriteFile(setup_folder_ + "/" + file, bytes.value_or(""));
    }
  }
  const std::string& executable() const { return executable_; }
  const std::string& setupFolder() const { return setup_folder_; }

 private:
  TempDir dir_;
  std::string executable_;
  std::string setup_folder_;
};

// The recording installer program signed by the maker's team, by another
// team, and not at all, under a test authority trusted for the object's life.
class InstallerPrograms {
 public:
  static constexpr char kTeam[] = "QVTESTTEAM";

  InstallerPrograms()
      : pki_(pki_dir_.path()), trust_(pki_, kTeam, "Developer ID Installer: Quoventa Test (QVTESTTEAM)") {
    QvTest::CertificateOptions team;
    team.organizational_unit = kTeam;
    QvTest::CertificateOptions other = team;
    other.organizational_unit = "OTHERTEAM1";
    const QvTest::TestSigner team_signer = pki_.Issue("team", team);
    const QvTest::TestSigner other_signer = pki_.Issue("other", other);
    unsigned_ = dir_.Join("unsigned/Installer");
    team_signed_ = dir_.Join("team/Installer");
    other_team_signed_ = dir_.Join("other/Installer");
    for (const std::string* copy : {&unsigned_, &team_signed_, &other_team_signed_}) {
      QvTest::CopyFile(QvTest::QvRecordArgsPath(), *copy);
    }
    QvTest::SignWithTool(QvTest::QvSignPath(), team_signer, team_signed_);
    QvTest::SignWithTool(QvTest::QvSignPath(), other_signer, other_team_signed_);
  }
  const std::string& teamSigned() const { return team_signed_; }
  const std::string& otherTeamSigned() const { return other_team_signed_; }
  const std::string& unsignedCopy() const { return unsigned_; }

 private:
  TempDir dir_;
  TempDir pki_dir_;
  QvTest::TestPki pki_;
  QvTest::ScopedSigningTrust trust_;
  std::string team_signed_;
  std::string other_team_signed_;
  std::string unsigned_;
};

// What one run of Setup left behind.
struct SetupRun {
  int exitCode = -1;      // its exit status as a parent sees it; -1 when it did not exit
  std::string errorText;  // everything it wrote to standard error
  // The installer's argument vector (argv[0] included); nullopt when it did not run.
  std::optional<std::vector<std::string>> installerArgs;
};

// One machine per case: a platform root, with or without an installed service
// whose "Installer" records its arguments and exits with a chosen code, and
// the environment Setup runs in: no display, nobody on the console, `lang`.
class SetupMachine {
 public:
  SetupMachine(const std::optional<InstalledServiceOptions>& service, const std::string& lang,
               int installerExitCode = 0)
      : display_("DISPLAY", std::nullopt),
        wayland_("WAYLAND_DISPLAY", std::nullopt),
        console_("QV_CONSOLE_USER", std::string()),
        lc_all_("LC_ALL", std::nullopt),
        lc_messages_("LC_MESSAGES", std::nullopt),
        lang_("LANG", lang),
        record_("QV_RECORD_ARGS_FILE", root_.path() + "/installer-args"),
        exit_code_("QV_RECORD_EXIT_CODE", std::to_string(installerExitCode)) {
    if (service) service_ = QvTest::BuildInstalledService(root_, *service);
  }

  const ScopedPlatformRoot& root() const { return root_; }
  const InstalledService& service() const { return service_; }

  // Where Setup writes its log: root's log folder, or the user's home (from
  // the password database, under the platform root).
  std::string LogFolder() const {
    if (geteuid() == 0) return root_.Host("/Library/Logs/Quoventa");
    const passwd* user = getpwuid(geteuid());
    return root_.Host(user != nullptr ? user->pw_dir : "/nonexistent") + "/Library/Logs/Quoventa";
  }
  std::string LogFile() const { return LogFolder() + "/JORV/LauncherApp.log"; }
  // The marker that raises the log to Trace, so that Debug lines are kept.
  void TraceLog() const { WriteFile(LogFolder() + "/tolm.trace", ""); }

  // Runs `executable` with `args` and waits for it, at most 60 seconds; with
  // SIGCHLD ignored, as a parent may leave it, when `ignoreChildSignal`.
  SetupRun Run(const std::string& executable, const std::vector<std::string>& args,
               bool ignoreChildSignal = false) const {
    SetupRun run;
    const std::string error_file = root_.path() + "/stderr";
    std::vector<std::string> argv = {executable};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
      const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDWR);
      if (err < 0 || null < 0 || dup2(err, 2) < 0 || dup2(null, 1) < 0 || dup2(null, 0) < 0) _exit(126);
      if (ignoreChildSignal) signal(SIGCHLD, SIG_IGN);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "Setup did not end: " << Joined(argv);
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.errorText = ReadFile(error_file).value_or("");
    if (const std::optional<std::string> record = ReadFile(root_.path() + "/installer-args")) {
      std::vector<std::string> received;
      std::string::size_type start = 0;
      for (std::string::size_type end; (end = record->find('\0', start)) != std::string::npos;
           start = end + 1) {
        received.push_back(record->substr(start, end - start));
      }
      run.installerArgs = received;
      std::remove((root_.path() + "/installer-args").c_str());
    }
    return run;
  }

  // The log's entries written by `functions` ("[ main ]" and the like), each
  // as its level, one blank and its message; a message of several lines keeps
  // its line feeds.
  std::vector<std::string> LogLines(const std::vector<std::string>& functions) const {
    // Each entry starts "<time> [<thread>] [Launcher App] [LauncherApp <LEVEL>] ".
    static const std::string kMarker = " [Launcher App] [LauncherApp ";
    std::vector<std::string> entries;
    std::istringstream log(ReadFile(LogFile()).value_or(""));
    for (std::string line; std::getline(log, line);) {
      const auto marker = line.find(kMarker);
      const auto level = marker == std::string::npos ? marker : marker + kMarker.size();
      const auto close = level == std::string::npos ? level : line.find("] ", level);
      if (close != std::string::npos) {
        entries.push_back(line.substr(level, close - level) + " " + line.substr(close + 2));
      } else if (!entries.empty()) {
        entries.back() += "\n" + line;
      }
    }
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
      for (const std::string& function : functions) {
        if (entry.find(" [ " + function + " ]   ") == entry.find(' ')) kept.push_back(entry);
      }
    }
    return kept;
  }

 private:
  ScopedPlatformRoot root_;
  InstalledService service_;
  ScopedEnv display_;
  ScopedEnv wayland_;
  ScopedEnv console_;
  ScopedEnv lc_all_;
  ScopedEnv lc_messages_;
  ScopedEnv lang_;
  ScopedEnv record_;
  ScopedEnv exit_code_;
};

InstalledServiceOptions Service(const std::string& version, const std::string& installerFrom) {
  InstalledServiceOptions options;
  options.version = version;
  options.installerFrom = installerFrom;
  return options;
}

// ---- The installer's command line ------------------------------------------

TEST(Setup, InstallerReceivesItsCommandLineForEveryOption) {
  InstallerPrograms programs;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> switches;  // what follows the schema
  };
  const Case cases[] = {
      {{}, {"--hide_eula", "--offline_mode"}},
      {{"--wait"}, {"--hide_eula", "--offline_mode"}},
      {{"--silent"}, {"--silent", "--hide_eula", "--offline_mode"}},
      {{"--show_eula"}, {"--offline_mode"}},
      {{"--silent", "--show_eula"}, {"--silent", "--offline_mode"}},
      {{"--show_eula", "--wait", "--silent"}, {"--silent", "--offline_mode"}},
      {{"--wait", "--wait", "--compatible_version", "2.0"}, {"--hide_eula", "--offline_mode"}},
      // The version's value is never read as an option.
      {{"--compatible_version", "--silent"}, {"--hide_eula", "--offline_mode"}},
      {{"--SILENT", "--silent=1", "-silent", "extra"}, {"--hide_eula", "--offline_mode"}},
  };
  for (const bool app : {true, false}) {
    SetupBundle bundle(app);
    for (const Case& c : cases) {
      SetupMachine machine(Service("2.5.1", programs.teamSigned()), "en_US.UTF-8");
      const SetupRun run = machine.Run(bundle.executable(), c.args);
      const std::string& installer = machine.service().installer;
      std::vector<std::string> expected = {installer,
                                           "--install_mode",
                                           "install",
                                           "--manifest",
                                           bundle.setupFolder() + "/setup.xml",
                                           "--manifest_xsd",
                                           machine.service().installerFolder + "/SetupRes/manifest.xsd"};
      expected.insert(expected.end(), c.switches.begin(), c.switches.end());
      EXPECT_EQ(run.exitCode, 0) << "app=" << app << " args=" << Joined(c.args);
      EXPECT_EQ(Joined(run.installerArgs.value_or(std::vector<std::string>{"<not run>"}), "|"),
                Joined(expected, "|"))
          << "app=" << app << " args=" << Joined(c.args);
    }
  }
}

// ---- Exit codes --------------------------------------------------------------

TEST(Setup, ExitCodesSeenByTheCaller) {
  InstallerPrograms programs;
  enum class Program { kTeam, kOtherTeam, kUnsigned, kNotExecutable, kGroupWritable };
  struct Case {
    std::string name;
    std::optional<std::string> version;  // nullopt: no service installed
    Program program;
    int installerExit;
    std::vector<std::string> args;
    int expected;       // as the caller sees it: the low eight bits
    bool installerRan;
    const char* installerSignal = nullptr;  // the installer ends by this signal
    bool childSignalIgnored = false;        // Setup's parent left SIGCHLD ignored
  };
  const Case cases[] = {
      {"missing service", std::nullopt, Program::kTeam, 0, {}, 3051 & 0xff, false},
      {"missing service, wait", std::nullopt, Program::kTeam, 0, {"--wait"}, 3051 & 0xff, false},
      {"too old", "1.15.9", Program::kTeam, 0, {}, 3050 & 0xff, false},
      {"too old, silent", "1.9", Program::kTeam, 0, {"--silent"}, 3050 & 0xff, false},
      {"below the given minimum", "2.5.1", Program::kTeam, 0, {"--compatible_version", "3.0"},
       3050 & 0xff, false},
      // A version text that is no version must not pass for a new one.
      {"not a version", "abc", Program::kTeam, 0, {}, 3050 & 0xff, false},
      {"version with junk", "9.0beta", Program::kTeam, 0, {}, 3050 & 0xff, false},
      {"empty version", "", Program::kTeam, 0, {}, 3050 & 0xff, false},
      {"equal version", "1.16", Program::kTeam, 0, {}, 0, true},
      {"equal with more fields", "1.16.0", Program::kTeam, 0, {}, 0, true},
      {"installer fails, no wait", "2.5.1", Program::kTeam, 7, {}, 0, true},
      {"installer fails, wait", "2.5.1", Program::kTeam, 7, {"--wait"}, 7, true},
      {"installer fails, silent", "2.5.1", Program::kTeam, 7, {"--silent"}, 7, true},
      // Setup still reads the installer's exit code.
      {"installer fails, wait, SIGCHLD ignored", "2.5.1", Program::kTeam, 7, {"--wait"}, 7, true,
       nullptr, true},
      {"installer succeeds, wait, SIGCHLD ignored", "2.5.1", Program::kTeam, 0, {"--wait"}, 0, true,
       nullptr, true},
      // An installer ended by a signal gives the signal's number.
      {"installer killed, wait", "2.5.1", Program::kTeam, 0, {"--wait"}, SIGKILL, true, "9"},
      {"installer terminated, silent", "2.5.1", Program::kTeam, 0, {"--silent"}, SIGTERM, true,
       "15"},
      {"installer killed, no wait", "2.5.1", Program::kTeam, 0, {}, 0, true, "9"},
      {"other team", "2.5.1", Program::kOtherTeam, 0, {}, 15, false},
      {"other team, wait", "2.5.1", Program::kOtherTeam, 0, {"--wait"}, 15, false},
      {"unsigned, silent", "2.5.1", Program::kUnsigned, 0, {"--silent"}, 15, false},
      // Signed but cannot be started: the launch status, or with --wait the
      // system's error code (EACCES).
      {"cannot start", "2.5.1", Program::kNotExecutable, 0, {}, 2, false},
      {"cannot start, wait", "2.5.1", Program::kNotExecutable, 0, {"--wait"}, EACCES, false},
      // Signed, but its group could rewrite it after the check.
      {"group-writable, wait", "2.5.1", Program::kGroupWritable, 0, {"--wait"}, 15, false},
  };
  SetupBundle bundle(true);
  for (const Case& c : cases) {
    std::optional<InstalledServiceOptions> service;
    if (c.version) {
      const std::string& from = c.program == Program::kOtherTeam ? programs.otherTeamSigned()
                                : c.program == Program::kUnsigned ? programs.unsignedCopy()
                                                                   : programs.teamSigned();
      service = Service(*c.version, from);
    }
    SetupMachine machine(service, "en_US.UTF-8", c.installerExit);
    if (c.program == Program::kNotExecutable) chmod(machine.service().installer.c_str(), 0644);
    if (c.program == Program::kGroupWritable) chmod(machine.service().installer.c_str(), 0775);
    const ScopedEnv signal("QV_RECORD_SIGNAL", c.installerSignal != nullptr
                                                   ? std::optional<std::string>(c.installerSignal)
                                                   : std::nullopt);
    const SetupRun run = machine.Run(bundle.executable(), c.args, c.childSignalIgnored);
    EXPECT_EQ(run.exitCode, c.expected) << c.name;
    EXPECT_EQ(run.installerArgs.has_value(), c.installerRan) << c.name;
  }
}

// ---- The log -------------------------------------------------------------------

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The log entries of one hand-over, from "Launching" to the last argument,
// with `switches` between the schema and "--offline_mode". "<I>" stands for
// the installer's path, "<S>" for the set-up folder and "<F>" for the
// installer's folder.
std::vector<std::string> HandOverLines(const std::vector<std::string>& switches) {
  std::vector<std::string> lines = {"INFO [ main ]   Launching JORV Installer: <I> ",
                                    "INFO [ LaunchInstalledJORV ]   Executable: <I> ",
                                    "INFO [ LaunchInstalledJORV ]   Arguments: "};
  const std::vector<std::string> args =
      Concat({{"--install_mode", "install", "--manifest", "<S>/setup.xml", "--manifest_xsd",
               "<F>/SetupRes/manifest.xsd"},
              switches,
              {"--offline_mode"}});
  for (const std::string& arg : args) lines.push_back("INFO [ LaunchInstalledJORV ]   " + arg + " ");
  return lines;
}

TEST(Setup, LogLinesOfTheLauncher) {
  InstallerPrograms programs;
  struct Case {
    std::string name;
    std::optional<std::string> version;
    bool teamSigned;
    std::vector<std::string> args;
    bool trace;  // Debug lines kept
    // Expected entries, with the marks of HandOverLines.
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no arguments, missing", std::nullopt, true, {}, true,
       {"FATAL [ main ]   JORV installer is either missing or corrupted. ErrorCode:  3051 "}},
      {"unsupported argument before the parameters", std::nullopt, true, {"--wait", "-x"}, true,
       {"ERROR [ main ]   Argument( -x ) is not supported. ",
        "DEBUG [ main ]   Printing parameters [\n--wait -x  \n] ",
        "FATAL [ main ]   JORV installer is either missing or corrupted. ErrorCode:  3051 "}},
      {"too old, minimum consumed", "2.5.1", true, {"--compatible_version", "3.0", "--WAIT"}, true,
       {"ERROR [ main ]   Argument( --WAIT ) is not supported. ",
        "DEBUG [ main ]   Printing parameters [\n--compatible_version --WAIT  \n] ",
        "INFO [ main ]   Minimum compatible JORV Installer: 3.0 ",
        "FATAL [ main ]   The installed JORV version: 2.5.1 is not able to support the installation "
        "of this update. ErrorCode:  3050 "}},
      {"minimum as the last argument", "1.15", true, {"--compatible_version"}, false,
       {"INFO [ main ]   Minimum compatible JORV Installer: 1.16 ",
        "FATAL [ main ]   The installed JORV version: 1.15 is not able to support the installation "
        "of this update. ErrorCode:  3050 "}},
      {"hand-over", "2.5.1", true, {"--silent"}, true,
       Concat({{"DEBUG [ main ]   Printing parameters [\n--silent  \n] ",
                "INFO [ main ]   Minimum compatible JORV Installer: 1.16 "},
               HandOverLines({"--silent", "--hide_eula"}),
               {"INFO [ main ]   Successfully launched JORV Installer "}})},
      {"refused signature", "2.5.1", false, {"--show_eula"}, false,
       Concat({{"INFO [ main ]   Minimum compatible JORV Installer: 1.16 "}, HandOverLines({}),
               {"ERROR [ LaunchInstalledJORV ]   Failed to launch JORV installer: "
                "ZRT_STATUS_INVALID_DIGITAL_SIGNATURE "}})},
  };
  SetupBundle bundle(false);
  for (const Case& c : cases) {
    std::optional<InstalledServiceOptions> service;
    if (c.version) service = Service(*c.version, c.teamSigned ? programs.teamSigned() : programs.otherTeamSigned());
    SetupMachine machine(service, "en_US.UTF-8");
    if (c.trace) machine.TraceLog();
    machine.Run(bundle.executable(), c.args);
    std::vector<std::string> expected;
    for (std::string line : c.expected) {
      for (const auto& [mark, value] :
           {std::pair<std::string, std::string>{"<I>", machine.service().installer},
            {"<S>", bundle.setupFolder()},
            {"<F>", machine.service().installerFolder}}) {
        for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark)) {
          line.replace(at, mark.size(), value);
        }
      }
      expected.push_back(line);
    }
    EXPECT_EQ(Joined(machine.LogLines({"main", "LaunchInstalledJORV"}), "\n---\n"),
              Joined(expected, "\n---\n"))
        << c.name;
  }
}

// ---- The alert -------------------------------------------------------------

TEST(Setup, AlertTextsOnStandardErrorWithoutADisplay) {
  InstallerPrograms programs;
  const std::string english =
      "The update needs the Quoventa Installation Service, which is missing, damaged or too old. "
      "Install the latest version of the service, then run this update again.";
  const std::string german =
      "F\xC3\xBCr das Update wird der Quoventa Installationsdienst ben\xC3\xB6tigt, der fehlt, "
      "besch\xC3\xA4" "digt oder zu alt ist. Installieren Sie die neueste Version des Dienstes und "
      "f\xC3\xBChren Sie das Update dann erneut aus.";
  struct Case {
    std::string lang;
    std::optional<std::string> version;
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {"en_US.UTF-8", std::nullopt, {},
       std::string(kCaption) + "\nUnable to install the update\n" + english + "\n\nError code: 3051\n\n"},
      {"en_US.UTF-8", "1.2", {"--wait"},
       std::string(kCaption) + "\nUnable to install the update\n" + english + "\n\nError code: 3050\n\n"},
      {"de_DE.UTF-8", std::nullopt, {},
       std::string(kCaption) + "\nDas Update kann nicht installiert werden\n" + german +
           "\n\nFehlercode: 3051\n\n"},
      {"de_DE.UTF-8", "1.2", {},
       std::string(kCaption) + "\nDas Update kann nicht installiert werden\n" + german +
           "\n\nFehlercode: 3050\n\n"},
      // A locale without strings of its own is shown in English.
      {"fr_FR.UTF-8", std::nullopt, {},
       std::string(kCaption) + "\nUnable to install the update\n" + english + "\n\nError code: 3051\n\n"},
      {"de_DE.UTF-8", std::nullopt, {"--silent"}, ""},
      {"en_US.UTF-8", "1.2", {"--silent"}, ""},
      {"en_US.UTF-8", "2.5.1", {}, ""},  // handed over: no alert
  };
  for (const bool app : {true, false}) {
    SetupBundle bundle(app);
    for (const Case& c : cases) {
      std::optional<InstalledServiceOptions> service;
      if (c.version) service = Service(*c.version, programs.teamSigned());
      SetupMachine machine(service, c.lang);
      EXPECT_EQ(machine.Run(bundle.executable(), c.args).errorText, c.expected)
          << "app=" << app << " LANG=" << c.lang << " args=" << Joined(c.args);
    }
  }
}

// The alert's texts come from the bundle's strings file, whatever it holds.
TEST(Setup, AlertComposesItsTextsFromTheStringsFile) {
  struct Case {
    std::string name;
    std::string strings;  // en-US/strings.json of the bundle
    std::string expected;
  };
  const std::string caption = std::string(kCaption) + "\n";
  const Case cases[] = {
      {"every %0 of the code text, none of the explanation",
       R"j({"Unable_Install_Update":"T","Close":"C","Installer_Error_Message":"M %0","ErrorCode":"[%0] (%0)"})j",
       caption + "T\nM %0\n\n[3051] (3051)\n\n"},
      {"a code text without %0", R"({"Unable_Install_Update":"T","ErrorCode":"no code"})",
       caption + "T\n\n\nno code\n\n"},
      {"members without text", R"({"Unable_Install_Update":{"a":1},"Close":["x"],"ErrorCode":"%0"})",
       caption + "\n\n\n3051\n\n"},
      {"not JSON", "Unable_Install_Update", caption + "\n\n\n\n\n"},
  };
  SetupBundle bundle(false);
  for (const Case& c : cases) {
    WriteFile(bundle.setupFolder() + "/SetupRes/locale/en-US/strings.json", c.strings);
    SetupMachine machine(std::nullopt, "en_US.UTF-8");
    const SetupRun run = machine.Run(bundle.executable(), {});
    EXPECT_EQ(run.exitCode, 3051 & 0xff) << c.name;
    EXPECT_EQ(run.errorText, c.expected) << c.name;
  }
}

// With a display the alert is a window titled with the caption; its help
// button opens the support page of the alert's language and keeps the alert
// open, and closing it lets Setup end with its code.
TEST(Setup, AlertWindowIsFoundByCaptionAndClosed) {
  if (!QvTest::HaveVirtualDisplayTools()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  QvTest::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  SetupBundle bundle(true);
  SetupMachine machine(std::nullopt, "de_DE.UTF-8");

  // The link handler under the platform root records what it was asked to
  // open. As root the link opens as the console user, who must reach it.
  const std::string root = machine.root().path();
  const std::string opened = root + "/out/opened";
  WriteFile(root + "/usr/bin/xdg-open",
            "#!/bin/sh\nprintf '%s\\n' \"$*\" > " + opened + ".tmp && mv " + opened + ".tmp " + opened + "\n");
  mkdir((root + "/out").c_str(), 0777);
  chmod((root + "/out").c_str(), 0777);
  for (const std::string& folder : {root, root + "/usr", root + "/usr/bin", root + "/usr/bin/xdg-open"}) {
    chmod(folder.c_str(), 0755);
  }
  ScopedEnv console("QV_CONSOLE_USER", std::string(geteuid() == 0 ? "nobody" : ""));
  ScopedEnv display_env("DISPLAY", display.name());
  // The toolkit keeps its allocations until exit; a sanitizer build would
  // report them as Setup's leaks. Setup's own code is leak-checked by the
  // runs without a display.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ScopedEnv no_leak_check("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");

  // Setup blocks in the alert; run it on a thread of its own.
  SetupRun run;
  std::thread setup([&] { run = machine.Run(bundle.executable(), {}); });
  const std::string window = RunCommand("timeout 30 xdotool search --sync --onlyvisible --name '^" +
                                        std::string(kCaption) + "$' | head -n 1");
  EXPECT_FALSE(window.empty()) << "no window titled " << kCaption;
  if (!window.empty()) {
    RunCommand("xdotool windowfocus --sync " + window + " key alt+h");
    for (int i = 0; i < 100 && !ReadFile(opened); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    RunCommand("xdotool windowfocus --sync " + window + " key Escape");
  }
  setup.join();
  EXPECT_EQ(run.exitCode, 3051 & 0xff) << run.errorText;
  EXPECT_EQ(run.errorText.find("Fehlercode"), std::string::npos) << run.errorText;
  const std::string link = ReadFile(opened).value_or("<not opened>");
  EXPECT_EQ(link.rfind("https://", 0), 0u) << link;
  EXPECT_NE(link.find("/update-bundle-contact-support-de-de\n"), std::string::npos) << link;
}

}  // namespace
