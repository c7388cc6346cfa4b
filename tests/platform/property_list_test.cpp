/*
 * Tests the property list reader and writer: ReadPlistString and PlistDictionary load, query and
 * save lists in XML and binary form. Load reports kOk, kMissingKey, kNotString, kMissingFile or
 * kUnreadable, and the tests check which failures fall under each. They also cover limits on
 * nesting and shared references, refusal of fifos and devices, and Save replacing a file through a
 * temporary file and a rename.
 */
#include "platform/property_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "support/nested_plist.h"
#include "support/xml_plist.h"
#include "support/test_support.h"

namespace Quoventa::Platform {
// Defined in the status's own namespace so gtest finds it by argument-dependent lookup and prints
// failures by name, not by number.
void PrintTo(PlistStatus status, std::ostream* out) { *out << PlistStatusName(status); }
}  // namespace Quoventa::Platform

namespace {

using Quoventa::Platform::kMaxPlistDepth;
using Quoventa::Platform::PlistDictionary;
using Quoventa::Platform::PlistFormat;
using Quoventa::Platform::PlistStatus;
using Quoventa::Platform::PlistStatusName;
using Quoventa::Platform::ReadPlistString;
using QvTest::NestedBinaryPlist;
using QvTest::NestedXmlPlist;
using QvTest::TempDir;
using QvTest::WriteFile;

// A list as the original platform writes it, not as our writer does.
const char kSystemXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Version</key>
	<string>2.5.1</string>
	<key>Location</key>
	<string>/Library/Application Support/Quoventa/QvJORV/V1</string>
	<key>Empty</key>
	<string></string>
	<key>Escaped</key>
	<string>a &amp; b &lt;c&gt; caf&#233;</string>
	<key>Count</key>
	<integer>7</integer>
	<key>Flag</key>
	<true/>
	<key>List</key>
	<array><string>x</string></array>
</dict>
</plist>
)";

// The same entries as kSystemXml, written in binary form by our writer.
void WriteBinaryTwin(const std::string& path) {
  // Loads the XML list and saves it in binary form, then checks the "bplist00" magic so the cases
  // below really read the binary reader's output.
  PlistDictionary xml;
  WriteFile(path + ".xml", kSystemXml);
  ASSERT_EQ(PlistDictionary::Load(path + ".xml", xml), PlistStatus::kOk);
  std::string error;
  ASSERT_TRUE(xml.Save(path, PlistFormat::kBinary, &error)) << error;
  ASSERT_EQ(QvTest::ReadFile(path)->substr(0, 8), "bplist00");
}

// A file that is absent, in a missing folder or behind a dangling link is kMissingFile. A file
// that exists but is not a dict-rooted list, including a folder, an empty file, an array root and
// cut XML or binary text, is kUnreadable. Keys match case-sensitively, and integers, booleans and
// arrays are kNotString. Entities decode to UTF-8, so &#233; becomes C3 A9.
TEST(ReadPlistString, TellsFileKeyAndTypeApart) {
  TempDir dir;
  WriteFile(dir.Join("system.plist"), kSystemXml);
  WriteBinaryTwin(dir.Join("binary.plist"));
  WriteFile(dir.Join("garbage.plist"), "this is not a property list at all");
  WriteFile(dir.Join("empty.plist"), "");
  WriteFile(dir.Join("array.plist"),
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
  WriteFile(dir.Join("cut.plist"), std::string(kSystemXml).substr(0, 200));
  // The first 40 bytes of the binary twin keep its magic but lose the rest of the file.
  WriteFile(dir.Join("cutbinary.plist"), QvTest::ReadFile(dir.Join("binary.plist"))->substr(0, 40));
  boost::filesystem::create_directory(dir.Join("folder.plist"));
  ASSERT_EQ(symlink(dir.Join("nowhere").c_str(), dir.Join("dangling.plist").c_str()), 0);
  ASSERT_EQ(symlink(dir.Join("system.plist").c_str(), dir.Join("link.plist").c_str()), 0);

  struct Case {
    const char* file;
    const char* key;
    PlistStatus status;
    const char* value;  // what value holds afterwards ("unchanged" when not kOk)
  } cases[] = {
      {"system.plist", "Version", PlistStatus::kOk, "2.5.1"},
      {"system.plist", "Location", PlistStatus::kOk, "/Library/Application Support/Quoventa/QvJORV/V1"},
      {"system.plist", "Empty", PlistStatus::kOk, ""},
      {"system.plist", "Escaped", PlistStatus::kOk, "a & b <c> caf\xC3\xA9"},
      {"system.plist", "version", PlistStatus::kMissingKey, "unchanged"},
      {"system.plist", "Count", PlistStatus::kNotString, "unchanged"},
      {"system.plist", "Flag", PlistStatus::kNotString, "unchanged"},
      {"system.plist", "List", PlistStatus::kNotString, "unchanged"},
      {"binary.plist", "Version", PlistStatus::kOk, "2.5.1"},
      {"binary.plist", "Escaped", PlistStatus::kOk, "a & b <c> caf\xC3\xA9"},
      {"binary.plist", "Count", PlistStatus::kNotString, "unchanged"},
      {"binary.plist", "Missing", PlistStatus::kMissingKey, "unchanged"},
      {"link.plist", "Version", PlistStatus::kOk, "2.5.1"},
      {"absent.plist", "Version", PlistStatus::kMissingFile, "unchanged"},
      {"nofolder/x.plist", "Version", PlistStatus::kMissingFile, "unchanged"},
      {"dangling.plist", "Version", PlistStatus::kMissingFile, "unchanged"},
      {"folder.plist", "Version", PlistStatus::kUnreadable, "unchanged"},
      {"garbage.plist", "Version", PlistStatus::kUnreadable, "unchanged"},
      {"empty.plist", "Version", PlistStatus::kUnreadable, "unchanged"},
      {"array.plist", "Version", PlistStatus::kUnreadable, "unchanged"},
      {"cut.plist", "Version", PlistStatus::kUnreadable, "unchanged"},
      {"cutbinary.plist", "Version", PlistStatus::kUnreadable, "unchanged"},
  };
  for (const Case& c : cases) {
    std::string value = "unchanged";
    // value is written only on kOk; every other status leaves "unchanged".
    EXPECT_EQ(ReadPlistString(dir.Join(c.file), c.key, value), c.status)
        << "file=" << c.file << " key=" << c.key;
    EXPECT_EQ(value, c.value) << "file=" << c.file << " key=" << c.key;
  }
}

// The parser builds and frees a list by recursion and copies a value for each
// reference to it: 200,000 nested arrays (3 MB of XML) crashed it, and a few
// hundred bytes of shared references stood for gigabytes.
TEST(PlistDictionary, RefusesListsNestedTooDeepOrExpandingTooFar) {
  // By these cases the XML form allows kMaxPlistDepth - 2 nested arrays, because the plist element
  // counts as a level, and the binary form allows kMaxPlistDepth - 1. Ten levels of shared
  // references load, and forty are refused.
  TempDir dir;
  const QvTest::PlistStrings version = {{"Version", "1.0"}};
  struct Case {
    const char* name;
    std::string bytes;
    PlistStatus status;
  } cases[] = {
      // The XML text counts its "plist" element as a level too.
      {"xml at the limit", NestedXmlPlist(version, kMaxPlistDepth - 2), PlistStatus::kOk},
      {"xml a level beyond", NestedXmlPlist(version, kMaxPlistDepth - 1), PlistStatus::kUnreadable},
      {"binary at the limit", NestedBinaryPlist(version, kMaxPlistDepth - 1), PlistStatus::kOk},
      {"binary a level beyond", NestedBinaryPlist(version, kMaxPlistDepth), PlistStatus::kUnreadable},
      {"binary sharing 10 levels", NestedBinaryPlist(version, 10, true), PlistStatus::kOk},
      {"xml 200000 levels", NestedXmlPlist(version, 200000), PlistStatus::kUnreadable},
      {"binary 200000 levels", NestedBinaryPlist(version, 200000), PlistStatus::kUnreadable},
      {"binary sharing 40 levels", NestedBinaryPlist(version, 40, true), PlistStatus::kUnreadable},
      // Fixed, not made from the limit: the cases above move with it, so a
      // limit raised by mistake would still pass them.
      {"xml 600 levels", NestedXmlPlist(version, 600), PlistStatus::kUnreadable},
      {"binary 600 levels", NestedBinaryPlist(version, 600), PlistStatus::kUnreadable},
      // Comments and character blocks stay readable; a tag inside one could be
      // read differently by the parser, so it is refused, not guessed at.
      {"comment and character block",
       QvTest::XmlPlist("<!-- old --><key>Version</key><string><![CDATA[1.0]]></string>"),
       PlistStatus::kOk},
      {"tag inside a comment",
       QvTest::XmlPlist("<!-- <array> --><key>Version</key><string>1.0</string>"),
       PlistStatus::kUnreadable},
      {"tag inside a character block",
       QvTest::XmlPlist("<key>Version</key><string><![CDATA[</string><array>]]></string>"),
       PlistStatus::kUnreadable},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so a case never reads an earlier one's bytes.
    WriteFile(dir.Join("list.plist"), c.bytes);
    std::string value = "unchanged";
    EXPECT_EQ(ReadPlistString(dir.Join("list.plist"), "Version", value), c.status) << c.name;
    EXPECT_EQ(value, c.status == PlistStatus::kOk ? "1.0" : "unchanged") << c.name;
  }
}

// Neither a fifo nor an endless device is read. Load refuses both without waiting for a writer or
// reading without end.
TEST(PlistDictionary, FifoOrDeviceIsUnreadableAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.Join("fifo.plist").c_str(), 0600), 0);
  PlistDictionary dictionary;
  EXPECT_EQ(PlistDictionary::Load(dir.Join("fifo.plist"), dictionary), PlistStatus::kUnreadable);
  EXPECT_EQ(PlistDictionary::Load("/dev/zero", dictionary), PlistStatus::kUnreadable);
}

// Round trip in each form: changed strings, the integer "Count" replaced by a string, and an added
// integer all survive. Boolean and array entries that are never set are carried over, as Contains
// shows.
TEST(PlistDictionary, SaveKeepsEntriesOfEveryTypeInBothForms) {
  TempDir dir;
  WriteFile(dir.Join("in.plist"), kSystemXml);
  for (const PlistFormat format : {PlistFormat::kXml, PlistFormat::kBinary}) {
    PlistDictionary dictionary;
    ASSERT_EQ(PlistDictionary::Load(dir.Join("in.plist"), dictionary), PlistStatus::kOk);
    dictionary.SetString("Version", "3.0");
    dictionary.SetString("Count", "now a string");
    dictionary.SetInteger("TrustLevel", 5);
    std::string error;
    ASSERT_TRUE(dictionary.Save(dir.Join("out.plist"), format, &error)) << error;

    PlistDictionary reread;
    ASSERT_EQ(PlistDictionary::Load(dir.Join("out.plist"), reread), PlistStatus::kOk);
    std::string value;
    EXPECT_EQ(reread.GetString("Version", value), PlistStatus::kOk);
    EXPECT_EQ(value, "3.0");
    EXPECT_EQ(reread.GetString("Count", value), PlistStatus::kOk);
    EXPECT_EQ(value, "now a string");
    EXPECT_EQ(reread.GetString("Location", value), PlistStatus::kOk);
    EXPECT_EQ(value, "/Library/Application Support/Quoventa/QvJORV/V1");
    EXPECT_EQ(reread.GetString("TrustLevel", value), PlistStatus::kNotString);
    EXPECT_TRUE(reread.Contains("Flag"));
    EXPECT_TRUE(reread.Contains("List"));
    EXPECT_FALSE(reread.Contains("Missing"));
  }
}

// A link at the path is replaced by a plain file and its target keeps "original". An existing file
// keeps its mode, and a new one gets 0666 less the mask. The error names the step that failed:
// "create temporary file" when the folder is missing, "rename" when a non-empty folder sits at the
// path.
TEST(PlistDictionary, SaveReplacesAtomically) {
  TempDir dir;
  PlistDictionary dictionary;
  dictionary.SetString("Key", "value");
  std::string error;

  // A link at the path is replaced; its target stays as it was.
  WriteFile(dir.Join("target"), "original");
  ASSERT_EQ(symlink(dir.Join("target").c_str(), dir.Join("link.plist").c_str()), 0);
  ASSERT_TRUE(dictionary.Save(dir.Join("link.plist"), PlistFormat::kXml, &error)) << error;
  EXPECT_EQ(QvTest::ReadFile(dir.Join("target")), "original");
  struct stat st {};
  ASSERT_EQ(lstat(dir.Join("link.plist").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // The replaced file's mode is kept; a new file gets 0666 less the mask.
  WriteFile(dir.Join("private.plist"), "old");
  ASSERT_EQ(chmod(dir.Join("private.plist").c_str(), 0600), 0);
  ASSERT_TRUE(dictionary.Save(dir.Join("private.plist"), PlistFormat::kXml, &error)) << error;
  ASSERT_EQ(stat(dir.Join("private.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Set to 022 just for this save, so the new file is expected at 0644, and restored straight
  // after.
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(dictionary.Save(dir.Join("new.plist"), PlistFormat::kXml, &error)) << error;
  umask(old_mask);
  ASSERT_EQ(stat(dir.Join("new.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A failed save names its step and leaves nothing behind.
  error.clear();
  EXPECT_FALSE(dictionary.Save(dir.Join("missing/x.plist"), PlistFormat::kXml, &error));
  EXPECT_NE(error.find("create temporary file: "), std::string::npos) << error;
  boost::filesystem::create_directory(dir.Join("folder.plist"));
  WriteFile(dir.Join("folder.plist/inside"), "x");
  EXPECT_FALSE(dictionary.Save(dir.Join("folder.plist"), PlistFormat::kXml, &error));
  EXPECT_NE(error.find("rename: "), std::string::npos) << error;
  // No dot-named leftovers and exactly the five named entries show that the failed saves left no
  // temporary file.
  size_t entries = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 5u);  // target, link.plist, private.plist, new.plist, folder.plist
}

}  // namespace
