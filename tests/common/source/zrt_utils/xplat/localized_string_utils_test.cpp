// The strings file is found beside the running program, so each case runs a
// copy of this test program from a temporary plain-executable or bundle
// layout; the copy reports what it loaded into a file the parent compares.
#include "common/source/zrt_utils/xplat/localized_string_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "platform/task.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace {

using Quoventa::ZRTUtils::LocalizedStringUtils;
using QvTest::ReadFile;
using QvTest::ScopedEnv;
using QvTest::TempDir;
using QvTest::WriteFile;

const char kLinkPrefix[] = "https://support.example/update-bundle-contact-support-";

// ---- The copy's side -------------------------------------------------------

std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Run only inside a copy started by Layout::Run: initializes from each folder
// of QV_LSU_DIRS in turn and writes one line per key of QV_LSU_KEYS
// ("key=text"), the support link, and every channel line ("log N text").
TEST(LocalizedStringUtilsCopy, DISABLED_Report) {
  const std::string report = EnvOr("QV_LSU_REPORT", "");
  ASSERT_FALSE(report.empty());
  std::string out;
  Quoventa::ZRTUtils::LogUtils::SetupLog("", [&out](int level, const char* text) {
    out += "log " + std::to_string(level) + " " + text + "\n";
  });
  LocalizedStringUtils strings;
  for (const std::string& dir : SplitOn(EnvOr("QV_LSU_DIRS", "SetupRes/locale"), ',')) {
    strings.Initialize(dir, "tag");
  }
  for (const std::string& key : SplitOn(EnvOr("QV_LSU_KEYS", ""), ',')) {
    out += key + "=" + strings.GetLocalizedString(key, "") + "\n";
  }
  out += "link=" + strings.GetLocalizedSupportMUrl(kLinkPrefix) + "\n";
  std::ofstream(report) << out;
}

// ---- The parent's side -----------------------------------------------------

// Runs the copy at `program` with only the test `name`, its output discarded.
bool RunCopy(const std::string& program, const std::string& name) {
  Quoventa::Platform::LaunchOptions options;
  options.output = Quoventa::Platform::ChildOutput::kDiscard;
  options.timeout = std::chrono::seconds(60);
  return Quoventa::Platform::Run({program, "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=LocalizedStringUtilsCopy." + name},
                                options)
      .Succeeded();
}

// A copy of this program in a temporary layout: "<dir>/bin/test" (plain) or
// "<dir>/B.app/Contents/MacOS/test" (bundle), whose set-up folder is
// "<dir>/bin" or "<dir>/B.app/Contents/Helper".
class Layout {
 public:
  explicit Layout(bool bundle) {
    const std::string exe_folder = bundle ? dir_.Join("B.app/Contents/MacOS") : dir_.Join("bin");
    setup_folder_ = bundle ? dir_.Join("B.app/Contents/Helper") : dir_.Join("bin");
    program_ = exe_folder + "/test";
    QvTest::CopyFile("/proc/self/exe", program_);
  }
  const TempDir& dir() const { return dir_; }
  // Writes <set-up folder>/SetupRes/locale/<relative>.
  void Strings(const std::string& relative, const std::string& text) const {
    WriteFile(setup_folder_ + "/SetupRes/locale/" + relative, text);
  }
  void File(const std::string& relative, const std::string& text) const {
    WriteFile(setup_folder_ + "/" + relative, text);
  }

  // Runs the copy with LANG = `lang` (nullopt: no locale at all) and returns
  // its report.
  std::string Run(const std::optional<std::string>& lang, const std::string& keys,
                  const std::string& dirs = "SetupRes/locale") const {
    const std::string report = dir_.Join("report");
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang_env("LANG", lang);
    ScopedEnv report_env("QV_LSU_REPORT", report);
    ScopedEnv keys_env("QV_LSU_KEYS", keys);
    ScopedEnv dirs_env("QV_LSU_DIRS", dirs);
    EXPECT_TRUE(RunCopy(program_, "DISABLED_Report")) << "the copy failed";
    return ReadFile(report).value_or("<no report>");
  }

 private:
  TempDir dir_;
  std::string setup_folder_;
  std::string program_;
};

const char kEnglish[] = R"({"Close":"Close","ErrorCode":"Error code: %0"})";
const char kGerman[] = R"({"Close":"Schlie\u00dfen","ErrorCode":"Fehlercode: %0"})";

TEST(Initialize, ChoosesTheStringsFileByLocale) {
  struct Case {
    bool bundle;
    std::optional<std::string> lang;
    bool german_folder;
    bool loose_file;  // a strings.json directly in the locale folder
    std::string expected;
  };
  const std::string loaded = "log 2 [ Initialize ]  tag Configuration loaded successfully \n";
  const Case cases[] = {
      {false, "de_DE.UTF-8", true, false,
       loaded + "Close=Schlie\xC3\x9F" "en\nlink=" + kLinkPrefix + "de-de\n"},
      {true, "de_DE.UTF-8", true, false,
       loaded + "Close=Schlie\xC3\x9F" "en\nlink=" + kLinkPrefix + "de-de\n"},
      // No folder of that name: English, and the link follows it.
      {false, "fr_CA.UTF-8", true, false, loaded + "Close=Close\nlink=" + kLinkPrefix + "en-us\n"},
      {true, "fr_CA", false, false, loaded + "Close=Close\nlink=" + kLinkPrefix + "en-us\n"},
      // No locale at all: the file directly in the locale folder, bare link.
      {false, std::nullopt, true, true, loaded + "Close=Loose\nlink=" + kLinkPrefix + "\n"},
  };
  for (const Case& c : cases) {
    Layout layout(c.bundle);
    layout.Strings("en-US/strings.json", kEnglish);
    if (c.german_folder) layout.Strings("de-DE/strings.json", kGerman);
    if (c.loose_file) layout.Strings("strings.json", R"({"Close":"Loose"})");
    EXPECT_EQ(layout.Run(c.lang, "Close"), c.expected)
        << "bundle=" << c.bundle << " LANG=" << c.lang.value_or("<unset>");
  }
}

// The locale comes from the environment: a locale that is no plain folder name
// never leads the path out of the locale folder.
TEST(Initialize, LocaleNeverLeavesTheLocaleFolder) {
  Layout layout(false);
  layout.Strings("en-US/strings.json", kEnglish);
  const std::string elsewhere = layout.dir().Join("elsewhere");
  WriteFile(elsewhere + "/strings.json", R"({"Close":"Planted"})");
  layout.Strings("de-DE/strings.json", R"({"Close":"Planted"})");
  struct Case {
    std::string lang;
  };
  const Case cases[] = {
      {elsewhere},            // an absolute path would replace the whole folder
      {"de_DE/"},             // a separator
      {"de_DE/x@euro"},
      {"de DE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout.Run(c.lang, "Close"),
              "log 2 [ Initialize ]  tag Configuration loaded successfully \n"
              "Close=Close\nlink=" + std::string(kLinkPrefix) + "en-us\n")
        << "LANG=" << c.lang;
  }
}

TEST(Initialize, MemberValuesAndFileFaults) {
  struct Case {
    std::string name;
    std::string english;  // en-US/strings.json; "<none>": no file
    std::string keys;
    std::string expected;  // the report without the link line
  };
  const std::string loaded = "log 2 [ Initialize ]  tag Configuration loaded successfully \n";
  const std::string missing = "log 4 [ GetLocalizedString ]   Unable to find string value for key: ";
  const Case cases[] = {
      {"scalars", R"({"n":3,"r":2.5,"t":true,"f":false,"z":null,"s":"x"})", "n,r,t,f,z,s",
       loaded + "n=3\nr=2.5\nt=true\nf=false\nz=\ns=x\n"},
      // Objects and arrays have no text: skipped, the rest still loads.
      {"containers", R"({"o":{"a":1},"a":[1,2],"s":"x"})", "o,a,s",
       loaded + missing + "o \no=\n" + missing + "a \na=\ns=x\n"},
      {"array root", R"(["first","second"])", "0,1", loaded + "0=first\n1=second\n"},
      {"not JSON", "Close", "Close",
       "log 4 [ Initialize ]  tag Unable to parse strings json: Close . Error: * Line 1, Column 1\n"
       "  Syntax error: value, object or array expected.\n \n" + missing + "Close \nClose=\n"},
      {"scalar root", "42", "Close",
       "log 4 [ Initialize ]  tag Unable to parse strings json: 42 . Error:  \n" + missing +
           "Close \nClose=\n"},
  };
  for (const Case& c : cases) {
    Layout layout(false);
    layout.Strings("en-US/strings.json", c.english);
    const std::string report = layout.Run("en_US.UTF-8", c.keys);
    EXPECT_EQ(report, c.expected + "link=" + kLinkPrefix + "en-us\n") << c.name;
  }

  // An empty fall-back file: the path in the line, an empty table.
  Layout empty(true);
  empty.Strings("en-US/strings.json", "");
  EXPECT_EQ(empty.Run("fr_FR.UTF-8", "Close"),
            "log 4 [ Initialize ]  tag Unable to read strings file from location: " +
                empty.dir().path() + "/B.app/Contents/Helper/SetupRes/locale/en-US/strings.json \n" +
                missing + "Close \nClose=\nlink=" + kLinkPrefix + "en-us\n");

  // A FIFO in the file's place once blocked the alert; it reads as nothing.
  Layout fifo(false);
  fifo.Strings("en-US/other.json", "{}");
  const std::string file = fifo.dir().Join("bin/SetupRes/locale/en-US/strings.json");
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(fifo.Run("en_US.UTF-8", "Close"),
            "log 4 [ Initialize ]  tag Unable to read strings file from location: " + file + " \n" +
                missing + "Close \nClose=\nlink=" + kLinkPrefix + "en-us\n");
}

TEST(Initialize, SecondCallOnlyAddsMissingKeys) {
  Layout layout(false);
  layout.Strings("en-US/strings.json", R"({"Close":"First","A":"a"})");
  layout.File("Other/en-US/strings.json", R"({"Close":"Second","B":"b"})");
  const std::string loaded = "log 2 [ Initialize ]  tag Configuration loaded successfully \n";
  EXPECT_EQ(layout.Run("en_US.UTF-8", "Close,A,B", "SetupRes/locale,Other"),
            loaded + loaded + "Close=First\nA=a\nB=b\nlink=" + kLinkPrefix + "en-us\n");
}

TEST(GetLocalizedSupportMUrl, BeforeInitializeIsTheBarePrefix) {
  LocalizedStringUtils strings;
  EXPECT_EQ(strings.GetLocalizedSupportMUrl("https://h/p-"), "https://h/p-");
}

// ---- Time and date forms ---------------------------------------------------

// System locales compiled for the test into a folder of its own (LOCPATH), so
// the test does not depend on which locales the machine has generated.
class CompiledLocales {
 public:
  CompiledLocales() {
    for (const char* name : {"en_US", "de_DE"}) {
      const std::string command = "localedef -i " + std::string(name) + " -f UTF-8 " +
                                  dir_.Join(std::string(name) + ".UTF-8") + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) ok_ = false;
    }
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool ok_ = true;
};

// Runs in a copy too (the locale is the loaded strings file's): reports both
// forms of 14:05 on 7 March, and the process-wide locale and number form after.
TEST(LocalizedStringUtilsCopy, DISABLED_ReportTimes) {
  const std::string report = EnvOr("QV_LSU_REPORT", "");
  ASSERT_FALSE(report.empty());
  LocalizedStringUtils strings;
  strings.Initialize("SetupRes/locale", "");
  tm time{};
  time.tm_year = 126;
  time.tm_mon = 2;
  time.tm_mday = 7;
  time.tm_hour = 14;
  time.tm_min = 5;
  std::string clock = "<unchanged>";
  std::string date = "<unchanged>";
  const bool clock_ok = strings.GetLocalizedTime(&time, clock);
  const bool date_ok = strings.GetLocalizedMonthDay(&time, date);
  std::ostringstream number;
  number << 1234.5;
  std::ofstream(report) << clock_ok << " " << clock << "|" << date_ok << " " << date << "|"
                        << std::locale().name() << " " << std::setlocale(LC_ALL, nullptr) << " "
                        << number.str() << "\n";
}

TEST(GetLocalizedTime, FormsPerLocaleWithoutTouchingTheProcessLocale) {
  CompiledLocales locales;
  if (!locales.ok()) GTEST_SKIP() << "localedef cannot compile en_US and de_DE here";
  struct Case {
    std::string lang;  // selects the strings folder, and so the form
    bool with_locales;  // LOCPATH names the compiled locales
    std::string expected;
  };
  const Case cases[] = {
      {"en_US.UTF-8", true, "1 02:05 PM|1 Mar 07|C C 1234.5\n"},
      {"de_DE.UTF-8", true, "1 14:05|1 07. M\xC3\xA4r.|C C 1234.5\n"},
      // No form of its own: the en-US form.
      {"en_AU.UTF-8", true, "1 02:05 PM|1 Mar 07|C C 1234.5\n"},
      // The system lacks the locale: false, out unchanged, nothing changed.
      {"de_DE.UTF-8", false, "0 <unchanged>|0 <unchanged>|C C 1234.5\n"},
  };
  for (const Case& c : cases) {
    Layout layout(false);
    for (const char* folder : {"en-US", "de-DE", "en-AU"}) {
      layout.Strings(std::string(folder) + "/strings.json", "{}");
    }
    const std::string report = layout.dir().Join("report");
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", c.lang);
    ScopedEnv locpath("LOCPATH", c.with_locales ? std::optional<std::string>(locales.path())
                                                : std::optional<std::string>(layout.dir().path()));
    ScopedEnv report_env("QV_LSU_REPORT", report);
    // glibc's newlocale keeps the LOCPATH list it parsed (a leak of the C
    // library, not of ours) and the sanitizer build would fail the copy on it.
    const std::string suppressions = layout.dir().Join("lsan.supp");
    WriteFile(suppressions, "leak:__argz_add_sep\n");
    ScopedEnv lsan("LSAN_OPTIONS", "suppressions=" + suppressions);
    const std::string program = layout.dir().Join("bin/test");
    EXPECT_TRUE(RunCopy(program, "DISABLED_ReportTimes")) << c.lang;
    EXPECT_EQ(ReadFile(report).value_or("<no report>"), c.expected)
        << "LANG=" << c.lang << " locales=" << c.with_locales;
  }
}

TEST(GetLocalizedTime, NullTimeIsRefused) {
  LocalizedStringUtils strings;
  std::string out = "kept";
  EXPECT_FALSE(strings.GetLocalizedTime(nullptr, out));
  EXPECT_FALSE(strings.GetLocalizedMonthDay(nullptr, out));
  EXPECT_EQ(out, "kept");
}

}  // namespace
