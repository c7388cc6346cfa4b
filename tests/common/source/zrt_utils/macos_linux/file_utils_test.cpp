/*
 * Tests how the installed-service detection fills its location and version outputs for each shape
 * an installation can take. The service may be described by a property list in XML or binary form,
 * or by a version document in the metadata folder whose contents reach a JSON object. Each case
 * builds a fresh platform root, expands the path placeholders and runs the detection. It then
 * compares the return value, both outputs and the exact order of log lines. A second test puts a
 * FIFO where the document belongs and runs the detection in a child process under a time limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "common/source/zrt_utils/xplat/file_utils.h"
#include "platform/build_settings.h"
#include "support/child_process.h"
#include "support/installed_service.h"
#include "support/log_capture.h"

namespace {

using Quoventa::ZRTUtils::FileUtils;
using QvTest::BuildInstalledService;
using QvTest::InstalledServiceOptions;
using QvTest::PlistForm;
using QvTest::VersionDocument;

// "$ROOT" stands for the platform root, "$AS" for its Application Support
// folder and "$META" for the service's metadata folder.
std::string Expand(std::string text, const QvTest::ScopedPlatformRoot& root) {
  // Each case has its own temporary root, so the placeholders must be expanded against that root
  // every time rather than fixed in the case table.
  const std::pair<std::string, std::string> names[] = {
      {"$META", root.Host("/Library/Application Support/Quoventa/JORV")},
      {"$AS", root.Host("/Library/Application Support")},
      {"$ROOT", root.path()},
  };
  for (const auto& [name, value] : names) {
    // The next search starts after the inserted value, so a value that contains the name is not
    // expanded again. For example, with root "/tmp/r", "$ROOT/opt/svc" becomes "/tmp/r/opt/svc".
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// These are the level letters that expected lines carry, matched against the captured numeric
// levels through LevelLetter.
const char kDebug[] = "D";
const char kWarn[] = "W";
const char kError[] = "E";

// One expected line: its level letter and the text after the function's
// prefix "[ F ]   " (empty tag).
struct Line {
  const char* level;
  const char* function;
  const char* message;
};

// An unknown level prints as its number, so a mismatch still shows up readably in the failure
// output.
std::string LevelLetter(int level) {
  switch (level) {
    case LOGLEVEL_DEBUG: return kDebug;
    case LOGLEVEL_WARN: return kWarn;
    case LOGLEVEL_ERROR: return kError;
    default: return std::to_string(level);
  }
}

const Line kNotInstalled = {kDebug, "IsJORVInstalledOnMachine", "JORV is not Installed in machine"};
const Line kInstalled = {kDebug, "IsJORVInstalledOnMachine", "JORV is Installed in machine"};
// "$META" in these messages is expanded per case, because the metadata folder lies under each
// case's own root.
const Line kLooksForDocument = {kDebug, "IsJORVInstalledOnMachine", "InstalledJORVVerFile: $META/jorvver.xml"};
const Line kCannotRead = {kError, "IsJORVInstalledOnMachine", "Error reading the file: $META/jorvver.xml"};

// This sentinel is written into both outputs before the call. Finding it afterwards proves the
// detection left that output untouched.
const char kUnchanged[] = "(unchanged)";

// Wraps a zrt fragment in the model and delivery elements the detection looks under. The "no
// delivery" case shows that a zrt outside this nesting is not found.
std::string Document(const std::string& zrt) {
  return "<?xml version=\"1.0\"?>\n<model><delivery>" + zrt + "</delivery></model>\n";
}

using Detection = QvTest::CapturedLog;

TEST_F(Detection, AnswersForEveryInstalledServiceShape) {
  // Release builds compile without the test hooks these cases depend on, so they skip.
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  const std::string svc = "$ROOT/opt/svc";
  // Builds options for the property-list branch: only the list's form and its version are set, and
  // everything else keeps its default.
  const auto plist = [](PlistForm form, std::optional<std::string> version) {
    InstalledServiceOptions o;
    o.plist = form;
    o.version = std::move(version);
    return o;
  };
  // Builds options for the document branch: no property list, the given document text, and the
  // installer placed in the service folder, or left out when `installer` is false.
  const auto document = [&](std::string text, bool installer = true) {
    InstalledServiceOptions o;
    o.plist = PlistForm::kNone;
    o.versionDocument = std::move(text);
    o.installerFolder = svc;
    o.installer = installer;
    return o;
  };
  // `location` and `version` are the expected outputs after expansion, and kUnchanged means the
  // call must not write them. `lines` is the complete log in order, so an extra or missing line
  // fails the case.
  struct Case {
    const char* name;
    InstalledServiceOptions options;
    bool installed;
    std::string location;
    std::string version;
    std::vector<Line> lines;
  } cases[] = {
      // The property-list branch, in both list forms.
      {"xml list", plist(PlistForm::kXml, "2.5.1"), true, "$AS/Quoventa/QvJORV/V1", "2.5.1", {kInstalled}},
      {"binary list", plist(PlistForm::kBinary, "2.5.1"), true, "$AS/Quoventa/QvJORV/V1", "2.5.1", {kInstalled}},
      {"empty version", plist(PlistForm::kXml, ""), true, "$AS/Quoventa/QvJORV/V1", "", {kInstalled}},
      {"list wins over document",
       [&] {
         // With both a list and a document present, the list's version is reported. No
         // kLooksForDocument line is expected, so the document is not even looked for.
         auto o = plist(PlistForm::kBinary, "2.5.1");
         o.versionDocument = VersionDocument(svc, "9.9");
         return o;
       }(),
       true, "$AS/Quoventa/QvJORV/V1", "2.5.1", {kInstalled}},
      {"list without installer",
       [&] {
         // Without an installer, detection fails even though the version output has already been
         // written from the list.
         auto o = plist(PlistForm::kXml, "2.5.1");
         o.installer = false;
         return o;
       }(),
       false, kUnchanged, "2.5.1", {kNotInstalled}},
      {"list location is not consulted",
       [&] {
         // An installer in the folder the list names does not help. The reported location is the
         // fixed folder, so the installer is looked for there and not at the list's location.
         auto o = plist(PlistForm::kXml, "2.5.1");
         o.location = svc;
         o.installerFolder = svc;
         return o;
       }(),
       false, kUnchanged, "2.5.1", {kNotInstalled}},
      // The version-document branch.
      {"document attributes", document(VersionDocument(svc + "/", "1.17.0")), true, svc, "1.17.0",
       {kLooksForDocument, kInstalled}},
      {"document elements",
       document(Document("<zrt><location>" + svc + "</location><version>1.18</version></zrt>")), true, svc,
       "1.18", {kLooksForDocument, kInstalled}},
      {"list without version",
       [&] {
         // A list without a Version key sends detection on to the document. The document's
         // location then replaces the fixed one.
         auto o = document(VersionDocument(svc, "1.17.0"));
         o.plist = PlistForm::kXml;
         o.version.reset();
         o.location = "$AS/Quoventa/QvJORV/V1";
         return o;
       }(),
       true, svc, "1.17.0", {kLooksForDocument, kInstalled}},
      {"version of another type in a damaged list",
       [&] {
         auto o = document(VersionDocument(svc, "1.17.0"));
         // A Version stored as an integer is treated like a missing one, so the document supplies
         // both outputs.
         o.plistBytes = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Version</key>"
                        "<integer>2</integer></dict></plist>";
         return o;
       }(),
       true, svc, "1.17.0", {kLooksForDocument, kInstalled}},
      {"unreadable list", [&] {
         auto o = document(VersionDocument(svc, "1.17.0"));
         // Bytes that do not parse as a list fall back to the document in the same way.
         o.plistBytes = "not a list";
         return o;
       }(),
       true, svc, "1.17.0", {kLooksForDocument, kInstalled}},
      {"document without installer", document(VersionDocument(svc, "1.17.0"), false), false, kUnchanged,
       kUnchanged,
       {kLooksForDocument, {kError, "IsJORVInstalledOnMachine", "File not found: $ROOT/opt/svc/Installer"},
        kNotInstalled}},
      {"empty version in document", document(VersionDocument(svc, "")), false, kUnchanged, kUnchanged,
       {kLooksForDocument, {kWarn, "ReadJORVVersionXml", "JORV Installer version is missing."}, kCannotRead,
        kNotInstalled}},
      {"empty location in document", document(VersionDocument("", "1.17.0")), false, kUnchanged, kUnchanged,
       {kLooksForDocument, {kWarn, "ReadJORVVersionXml", "JORV Install location is missing."}, kCannotRead,
        kNotInstalled}},
      {"no version member", document(Document("<zrt location=\"" + svc + "\"/>")), false, kUnchanged, kUnchanged,
       {kLooksForDocument, {kWarn, "ReadJORVVersionXml", "JORV Installer version is missing."}, kCannotRead,
        kNotInstalled}},
      {"no delivery", document("<model><zrt location=\"/x\" version=\"1\"/></model>"), false, kUnchanged,
       kUnchanged, {kLooksForDocument, kCannotRead, kNotInstalled}},
      {"empty zrt", document(Document("<zrt/>")), false, kUnchanged, kUnchanged,
       {kLooksForDocument, kCannotRead, kNotInstalled}},
      {"only comments", document("<?xml version=\"1.0\"?><!-- nothing -->"), false, kUnchanged, kUnchanged,
       {kLooksForDocument,
        {kWarn, "ReadJORVVersionXml", "Unable to create Json object. Current json string: {}"}, kCannotRead,
        kNotInstalled}},
      {"malformed", document("<model><delivery>"), false, kUnchanged, kUnchanged,
       {kLooksForDocument, kCannotRead, kNotInstalled}},
      // Repeated or text-only elements turn into arrays and strings, on
      // which a member lookup throws.
      {"repeated zrt",
       document(Document("<zrt location=\"" + svc + "\" version=\"1\"/><zrt location=\"/y\" version=\"2\"/>")),
       false, kUnchanged, kUnchanged, {kLooksForDocument, kCannotRead, kNotInstalled}},
      {"repeated delivery",
       document("<model><delivery/><delivery><zrt location=\"/x\" version=\"1\"/></delivery></model>"), false,
       kUnchanged, kUnchanged, {kLooksForDocument, kCannotRead, kNotInstalled}},
      {"text model", document("<model>installed</model>"), false, kUnchanged, kUnchanged,
       {kLooksForDocument, kCannotRead, kNotInstalled}},
      {"text zrt", document(Document("<zrt>" + svc + "</zrt>")), false, kUnchanged, kUnchanged,
       {kLooksForDocument, kCannotRead, kNotInstalled}},
      {"nothing installed", plist(PlistForm::kNone, std::nullopt), false, kUnchanged, kUnchanged,
       {kLooksForDocument, kNotInstalled}},
  };
  for (Case& c : cases) {
    QvTest::ScopedPlatformRoot root;
    InstalledServiceOptions options = c.options;
    // Only optional texts that are set get expanded; unset ones stay unset.
    for (auto* text : {&options.location, &options.cacheLocation, &options.versionDocument}) {
      if (*text) **text = Expand(**text, root);
    }
    // installerFolder is a plain string rather than an optional, so it is expanded outside the
    // loop.
    options.installerFolder = Expand(options.installerFolder, root);
    BuildInstalledService(root, options);
    // Discards the setup's log lines so that `lines` is compared against the detection alone.
    TakeLines();

    std::string location = kUnchanged;
    std::string version = kUnchanged;
    EXPECT_EQ(FileUtils::IsJORVInstalledOnMachine(location, version, ""), c.installed) << c.name;
    EXPECT_EQ(location, Expand(c.location, root)) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    std::vector<std::string> expected;
    for (const Line& line : c.lines) {
      // Rebuilds each expected line in the captured format: level letter, function in brackets,
      // three spaces, message, trailing space. For example, kInstalled becomes "D [
      // IsJORVInstalledOnMachine ]   JORV is Installed in machine ".
      expected.push_back(std::string(line.level) + " [ " + line.function + " ]   " + Expand(line.message, root) + " ");
    }
    std::vector<std::string> actual;
    for (const auto& line : TakeLines()) actual.push_back(LevelLetter(line.level) + " " + line.text);
    EXPECT_EQ(actual, expected) << c.name;
  }
}

// A FIFO at the version document blocked the detection for ever; now it is a
// document that cannot be read. Run under a watchdog, so that a regression
// fails instead of hanging.
TEST_F(Detection, FifoAtTheVersionDocumentIsUnreadableAtOnce) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  QvTest::ScopedPlatformRoot root;
  InstalledServiceOptions options;
  options.plist = PlistForm::kNone;
  const QvTest::InstalledService service = BuildInstalledService(root, options);
  // With no property list, detection takes the document branch and opens this path. mkfifo fails
  // if a file already exists there, so the assertion also shows that the default service writes no
  // document.
  ASSERT_EQ(::mkfifo(service.versionDocument.c_str(), 0644), 0);
  TakeLines();

  // The detection runs in a child process so that blocking on the FIFO ends at the 20-second
  // limit; a nullopt status means the limit passed.
  const std::optional<int> status = QvTest::RunInChildWithin(20000, [&] {
    std::string location = kUnchanged;
    std::string version = kUnchanged;
    const bool installed = FileUtils::IsJORVInstalledOnMachine(location, version, "");
    std::vector<std::string> actual;
    for (const auto& line : TakeLines()) actual.push_back(LevelLetter(line.level) + " " + line.text);
    std::vector<std::string> expected;
    // Read as empty text, as a file that cannot be opened.
    const Line empty = {kWarn, "ReadJORVVersionXml", "Unable to create Json object. Current json string: {}"};
    for (const Line& line : {kLooksForDocument, empty, kCannotRead, kNotInstalled}) {
      expected.push_back(std::string(line.level) + " [ " + line.function + " ]   " +
                         Expand(line.message, root) + " ");
    }
    // All checks fold into the child's exit status, 0 only when every one held, because the parent
    // sees nothing else of the child's results.
    return !installed && location == kUnchanged && version == kUnchanged && actual == expected ? 0 : 1;
  });
  ASSERT_TRUE(status.has_value()) << "the detection blocked on the FIFO";
  EXPECT_EQ(*status, 0);
}

}  // namespace
