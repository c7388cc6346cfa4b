/*
 * Checks FileUtils' kind detection and its version readers for fonts, colour profiles, ICU data
 * and CMaps, over files built byte by byte in a temporary folder. Put16 and Put32 write big-endian
 * fields that Font, ColorProfile and IcuData assemble into headers, and the folder or extension
 * given to Write sets the kind. ExpectVersion calls a reader directly and then through the virtual
 * GetFileVersion, so each case also checks that the dispatch agrees. Font cases inspect the
 * captured log lines too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/file_utils.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using namespace Quoventa::ZRTUtils;

// ---- Synthetic headers ------------------------------------------------------

void Put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  // A short string grows with NUL bytes first, so fields can be placed past its end.
  if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
  // High byte first, keeping only the low 16 bits: 0x1234 becomes 0x12 then 0x34.
  bytes[at] = static_cast<char>(value >> 8);
  bytes[at + 1] = static_cast<char>(value);
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // High half first, so 0x00010002 is written as 00 01 00 02.
  Put16(bytes, at, value >> 16);
  Put16(bytes, at + 2, value & 0xFFFF);
}

struct TableRecord {
  std::string tag;
  std::uint32_t offset;
  std::uint32_t length;
};

// An sfnt file: the tag, the table directory, and a 'head' table (revision
// `major`.`fraction`) at the offset of the record tagged "head" when that
// offset is not beyond `size` - 8; the file is zero-padded to `size`.
std::string Font(const std::string& tag, const std::vector<TableRecord>& records,
                 std::uint32_t major, std::uint32_t fraction, std::size_t size,
                 std::uint32_t tableCount = UINT32_MAX) {
  std::string bytes = tag;
  // The table count sits at byte 4; an explicit tableCount lets the header claim more records than
  // exist, such as 4000 in a 40-byte file.
  Put16(bytes, 4, tableCount == UINT32_MAX ? records.size() : tableCount);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The directory starts at byte 12, 16 bytes a record for tag, checksum, offset and length, so
    // a second record lies at 28.
    const std::size_t at = 12 + 16 * i;
    bytes.resize(at + 16, '\0');
    bytes.replace(at, 4, records[i].tag);
    Put32(bytes, at + 4, 0xDEADBEEF);
    Put32(bytes, at + 8, records[i].offset);
    Put32(bytes, at + 12, records[i].length);
  }
  if (bytes.size() < size) bytes.resize(size, '\0');
  for (const auto& record : records) {
    // The sum is taken in 64 bits so an offset like 0xFFFFFFF8 cannot wrap to 0 and pass. Offset
    // 0, or one within 8 bytes of the end, gets no revision.
    if (record.tag == "head" && record.offset != 0 && std::uint64_t{record.offset} + 8 <= size) {
      // fontRevision is a 16.16 fixed value: the whole part goes 4 bytes into the table, the
      // fraction 6 bytes in.
      Put16(bytes, record.offset + 4, major);
      Put16(bytes, record.offset + 6, fraction);
    }
  }
  // This can also cut the directory: two records end at byte 44, so size 40 ends inside the
  // second.
  bytes.resize(size, '\0');
  return bytes;
}

const std::string kTrueType("\x00\x01\x00\x00", 4);

std::string ColorProfile(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                         std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                         std::size_t size = 128) {
  std::string bytes(size, 'p');
  if (size >= 36) {
    const std::uint32_t fields[] = {year, month, day, hours, minutes, seconds};
    // Year, month, day, hours, minutes and seconds fill bytes 24 to 35; profiles under 36 bytes
    // keep only filler.
    for (int i = 0; i < 6; ++i) Put16(bytes, 24 + 2 * i, fields[i]);
  }
  bytes.resize(size);
  return bytes;
}

// The format tag lands at byte 12, the format version at 16 and the data version at 20, one byte
// per part.
std::string IcuData(const std::string& format, std::vector<unsigned char> formatVersion,
                    std::vector<unsigned char> dataVersion, std::size_t size = 32) {
  std::string bytes(size, '\0');
  bytes.replace(12, 4, format);
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<char>(formatVersion[i]);
    bytes[20 + i] = static_cast<char>(dataVersion[i]);
  }
  bytes.resize(size);
  return bytes;
}

std::string CMap(const std::string& entry) {
  return "/CIDInit /ProcSet findresource begin\n"
         "12 dict begin\nbegincmap\n" +
         entry + "\nendcmap\n";
}

class AssetFiles : public QvTest::CapturedLog {
 protected:
  std::string Write(const std::string& relative, const std::string& bytes) {
    const std::string path = dir_.Join(relative);
    QvTest::WriteFile(path, bytes);
    return path;
  }

  using Reader = int (*)(const std::string&, std::string&, const std::string&);

  // The reader's code and version for one file, and GetFileVersion's answer,
  // which must agree with them.
  void ExpectVersion(Reader reader, const std::string& path, int code,
                     const std::string& expected, const std::string& name) {
    std::string version = "untouched";
    EXPECT_EQ(reader(path, version, "T"), code) << "case=" << name;
    EXPECT_EQ(version, code == 0 ? expected : "untouched") << "case=" << name;
    EXPECT_EQ(files_.GetFileVersion(path, "T"), expected) << "case=" << name;
  }

  QvTest::TempDir dir_;
  FileUtils files_;  // GetFileVersion is virtual
};

// ---- Kinds ------------------------------------------------------------------

TEST(GetFileType, ExtensionFirstThenTheFolderName) {
  // A font must sit in a folder named fonts in any case, since ".ttf" in "Fonts.d" is unknown. The
  // listed extensions match in any case and win over the folder, so ".icc" and ".app" under Fonts
  // keep their own kinds.
  struct Case {
    std::string path;
    FileType type;
  } cases[] = {
      {"/Library/Fonts/A.ttf", kFont},
      {"/x/FONTS/a.otf", kFont},
      {"/x/Fonts/a.icc", kColorProfile},
      {"/x/y/profile.ICM", kColorProfile},
      {"/x/y/p.csf", kColorProfile},
      {"/x/y/p.Pf", kColorProfile},
      {"/x/icu/icudt.dat", kICUData},
      {"/x/cmap/UniJIS-UTF16-H", kCMap},
      {"/x/Y.App", kApplicationBundle},
      {"/x/Fonts/Y.app", kApplicationBundle},
      {"/x/y.txt", kUnknown},
      {"/x/Fonts", kUnknown},  // the folder itself lies in "x"
      {"/x/Fonts.d/a.ttf", kUnknown},
      {"", kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtils::GetFileType(c.path, ""), c.type) << "path=" << c.path;
  }
}

// ---- Fonts ------------------------------------------------------------------

TEST_F(AssetFiles, FontVersions) {
  // The fraction is scaled to thousandths and rounded: 32768 gives 500, 6554 gives 100.006 so 100,
  // and 65535 gives 999.98 so 1000. That last one prints as "1.1000" without carrying into the
  // whole part.
  const std::vector<TableRecord> plain = {{"cmap", 200, 40}, {"head", 300, 54}};
  struct Case {
    std::string name;
    std::string bytes;
    int code;
    std::string version;
    std::string line;  // the one Debug line expected, after "[ GetFontVersion ]  T "
  } cases[] = {
      {"half", Font(kTrueType, plain, 1, 32768, 400), 0, "1.500", ""},
      {"zero", Font(kTrueType, plain, 1, 0, 400), 0, "1.0", ""},
      {"tenth", Font(kTrueType, plain, 2, 6554, 400), 0, "2.100", ""},
      {"almost two", Font(kTrueType, plain, 1, 65535, 400), 0, "1.1000", ""},
      {"otto", Font("OTTO", plain, 3, 0, 400), 0, "3.0", ""},
      {"true", Font("true", plain, 4, 0, 400), 0, "4.0", ""},
      {"typ1", Font("typ1", plain, 5, 0, 400), 0, "5.0", ""},
      {"mor0", Font("mor0", plain, 6, 0, 400), 0, "6.0", ""},
      // The head table beyond the first 8192 bytes is read on its own.
      {"far head", Font(kTrueType, {{"head", 9000, 54}}, 7, 0, 9054), 0, "7.0", ""},
      {"far head cut", Font(kTrueType, {{"head", 9000, 54}}, 7, 0, 9020), 31, "",
       "Unable to read head table in font file:"},
      {"woff", Font("wOFF", plain, 1, 0, 400), 30, "",
       "The signature ( 1179012983 ) of current font ("},
      {"empty", "", 31, "", "Font file:"},
      {"three bytes", std::string("\x00\x01\x00", 3), 31, "", "Font file:"},
      {"tag only", kTrueType, 32, "", "Header information is missing in font file:"},
      {"no tables", Font(kTrueType, {}, 1, 0, 400), 32, "",
       "Header information is missing in font file:"},
      {"no head", Font(kTrueType, {{"cmap", 200, 40}}, 1, 0, 400), 32, "",
       "Header information is missing in font file:"},
      {"head at 0", Font(kTrueType, {{"head", 0, 54}}, 1, 0, 400), 32, "",
       "Header information is missing in font file:"},
      // Hostile headers: nothing they say may lead past the bytes read.
      {"records announced beyond the file", Font(kTrueType, plain, 1, 0, 40, 4000), 32, "",
       "Header information is missing in font file:"},
      {"head offset near 4 GiB", Font(kTrueType, {{"head", 0xFFFFFFF8, 0xFFFF}}, 1, 0, 400), 31,
       "", "Unable to read head table in font file:"},
      {"head at the file's end", Font(kTrueType, {{"head", 396, 54}}, 1, 0, 400), 31, "",
       "Unable to read head table in font file:"},
      {"head length 0 at the end", Font(kTrueType, {{"head", 398, 0}}, 1, 0, 400), 31, "",
       "Unable to read head table in font file:"},
      {"head length 0 inside", Font(kTrueType, {{"head", 300, 0}}, 9, 0, 400), 0, "9.0", ""},
      {"length's high bits ignored", Font(kTrueType, {{"head", 300, 0x7FFF0036}}, 8, 0, 400), 0,
       "8.0", ""},
  };
  // Each font goes under "Fonts/" because the extension alone does not make GetFileVersion treat
  // it as a font.
  for (const auto& c : cases) {
    const std::string path = Write("Fonts/" + c.name + ".ttf", c.bytes);
    ExpectVersion(&FileUtils::GetFontVersion, path, c.code, c.version, c.name);
    const auto lines = TakeLines();
    if (c.line.empty()) {
      // gtest builds the message only on failure, when lines[0] exists.
      EXPECT_TRUE(lines.empty()) << "case=" << c.name << " first=" << lines[0].text;
      continue;
    }
    // One line for the direct call and one for GetFileVersion's.
    ASSERT_EQ(lines.size(), 2u) << "case=" << c.name;  // once per call
    EXPECT_EQ(lines[0].level, LOGLEVEL_DEBUG) << "case=" << c.name;
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(lines[0].text.rfind("[ GetFontVersion ]  T " + c.line, 0), 0u)
        << "case=" << c.name << " line=" << lines[0].text;
    EXPECT_NE(lines[0].text.find(path), std::string::npos) << "case=" << c.name;
  }
}

TEST_F(AssetFiles, MissingFontIsCorrupted) {
  std::string version = "untouched";
  const std::string path = dir_.Join("Fonts/absent.ttf");
  // A missing file gives the same 31 as an empty or three-byte one.
  EXPECT_EQ(FileUtils::GetFontVersion(path, version, ""), 31);
  EXPECT_EQ(version, "untouched");
  const auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "[ GetFontVersion ]   Font file: " + path + " is found as corrupted ");
}

TEST_F(AssetFiles, FontThroughALinkIsRead) {
  Write("Fonts/real.ttf", Font(kTrueType, {{"head", 200, 54}}, 1, 32768, 400));
  ASSERT_EQ(::symlink("real.ttf", dir_.Join("Fonts/link.ttf").c_str()), 0);
  ExpectVersion(&FileUtils::GetFontVersion, dir_.Join("Fonts/link.ttf"), 0, "1.500", "link");
}

// A table far into a file is read where it lies: a sparse font whose 'head'
// table starts at 1 GiB once made the reader hold 1 GB. Read in a child, whose
// peak memory then tells.
TEST_F(AssetFiles, FontTableFarIntoTheFileIsReadAlone) {
  constexpr std::uint32_t kFar = 1u << 30;
  std::string head;
  Put16(head, 4, 7);  // fontRevision 7.0
  head.resize(54, '\0');
  // At 1 GiB the head offset lies past the 400-byte file, so Font writes no revision. The pwrite
  // below puts the table there, leaving a hole before it.
  const std::string path = Write("Fonts/sparse.ttf", Font(kTrueType, {{"head", kFar, 54}}, 0, 0, 400));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), kFar), static_cast<ssize_t>(head.size()));
  ::close(fd);

  // Reading in a forked child lets wait4 report that child's own peak memory.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers through its exit status and leaves with _exit, running no exit handlers of
  // the test process.
  if (child == 0) {
    std::string version;
    const int code = FileUtils::GetFontVersion(path, version, "");
    ::_exit(code == 0 && version == "7.0" ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status=" << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // On Linux ru_maxrss is in KiB, so the bound is 256 MiB, a quarter of the table's offset.
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak KiB of the reading child";
}

// ---- Colour profiles, ICU data, CMaps ------------------------------------------

TEST_F(AssetFiles, ColorProfileVersions) {
  // The last part counts minutes of the day, with seconds rounded. 10:20:59 gives 10 * 60 + 20 + 1
  // = 621, 10:20:30 gives 620, and 65535 throughout gives 3932100 + 65535 + 1092 = 3998727. A
  // 35-byte profile gives 2, an empty one 33.
  struct Case {
    std::string name;
    std::string bytes;
    int code;
    std::string version;
  } cases[] = {
      {"a.icc", ColorProfile(2021, 3, 4, 10, 20, 59), 0, "2021.3.4.621"},
      {"b.ICC", ColorProfile(2021, 3, 4, 10, 20, 30), 0, "2021.3.4.620"},
      {"c.icm", ColorProfile(1998, 12, 31, 0, 0, 0, 36), 0, "1998.12.31.0"},
      {"d.pf", ColorProfile(65535, 65535, 65535, 65535, 65535, 65535), 0,
       "65535.65535.65535.3998727"},
      {"short.icc", ColorProfile(2021, 3, 4, 10, 20, 59, 35), 2, ""},
      {"empty.icc", "", 33, ""},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    ExpectVersion(&FileUtils::GetColorProfileVersion, path, c.code, c.version, c.name);
  }
  // Called directly on a file that is no colour profile by name: refused unread.
  const std::string other = Write("profile.txt", ColorProfile(2021, 3, 4, 10, 20, 59));
  std::string version = "untouched";
  // A ".txt" name makes the reader refuse without writing the version.
  EXPECT_NE(FileUtils::GetColorProfileVersion(other, version, ""), 0);
  EXPECT_EQ(version, "untouched");
}

TEST_F(AssetFiles, IcuVersions) {
  // Each four-byte version becomes a * 1000 + b * 100 + c * 10 + d, so 72, 1, 0, 0 gives 72100 and
  // 255 throughout gives 283305. 25 bytes suffice and 24 give 2; the format "ResB" is refused with
  // 34.
  struct Case {
    std::string name;
    std::string bytes;
    int code;
    std::string version;
  } cases[] = {
      {"common", IcuData("CmnD", {1, 0, 0, 0}, {72, 1, 0, 0}), 0, "1000.72100"},
      {"converter", IcuData("cnvt", {6, 2, 0, 0}, {255, 255, 255, 255}), 0, "6200.283305"},
      {"exactly 25", IcuData("CmnD", {1, 0, 0, 0}, {2, 0, 0, 0}, 25), 0, "1000.2000"},
      {"24 bytes", IcuData("CmnD", {1, 0, 0, 0}, {2, 0, 0, 0}, 24), 2, ""},
      {"other format", IcuData("ResB", {1, 0, 0, 0}, {2, 0, 0, 0}), 34, ""},
  };
  for (const auto& c : cases) {
    const std::string path = Write("icu/" + c.name + ".dat", c.bytes);
    ExpectVersion(&FileUtils::GetICUFileVersion, path, c.code, c.version, c.name);
  }
  std::string version = "untouched";
  EXPECT_EQ(FileUtils::GetICUFileVersion(dir_.Join("icu/absent.dat"), version, ""), 5);
}

// Missing parts become 0 and leading zeros go, so "10.001" reads as 10.1.0.0. One part or five
// give 2, as does a def not set apart by whitespace or text without begincmap before the version.
TEST_F(AssetFiles, CMapVersions) {
  const std::string longDigits(9000, '7');
  struct Case {
    std::string name;
    std::string bytes;
    int code;
    std::string version;
  } cases[] = {
      {"two fields", CMap("/CMapVersion 10.001 def"), 0, "10.1.0.0"},
      {"four fields", CMap("/CMapVersion 1.2.3.4 def"), 0, "1.2.3.4"},
      {"tabs and newlines", CMap("/CMapVersion\t\n3.5\t def"), 0, "3.5.0.0"},
      {"trailing dots", CMap("/CMapVersion 1.2.. def"), 0, "1.2.0.0"},
      {"first good entry", CMap("/CMapVersion 1 def\n/CMapVersion 2.3 def"), 0, "2.3.0.0"},
      {"five fields", CMap("/CMapVersion 1.2.3.4.5 def"), 2, ""},
      {"one field", CMap("/CMapVersion 1 def"), 2, ""},
      {"no blank before def", CMap("/CMapVersion 1.2def"), 2, ""},
      {"no begincmap", "/CMapVersion 1.2 def\n", 2, ""},
      // A group too large for an int stops the conversion there (its own Warn).
      {"huge group", CMap("/CMapVersion 1.99999999999.3 def"), 0, "1.0.0.0"},
      // The last byte read is not searched.
      {"def at the very end", "begincmap /CMapVersion 1.2 def", 2, ""},
      {"def before the last byte", "begincmap /CMapVersion 1.2 def\n", 0, "1.2.0.0"},
      {"empty", "", 35, ""},
      // Long runs that make a backtracking matcher recurse deeply.
      {"long blank run", CMap("/CMapVersion" + std::string(8000, ' ') + "1.2 def"), 0, "1.2.0.0"},
      {"long digit run", "begincmap /CMapVersion 1." + longDigits + " def\n", 2, ""},
  };
  for (const auto& c : cases) {
    // Under "CMap/", GetFileVersion takes the files as CMaps even without an extension.
    const std::string path = Write("CMap/" + c.name, c.bytes);
    ExpectVersion(&FileUtils::GetCMAPFileVersion, path, c.code, c.version, c.name);
  }
}

TEST_F(AssetFiles, UnknownKindGivesEmptyVersionWithoutReading) {
  // The content is a valid CMap, so the empty answer and empty log show the ".txt" name alone
  // decided it.
  const std::string path = Write("y.txt", CMap("/CMapVersion 1.2 def"));
  EXPECT_EQ(files_.GetFileVersion(path, ""), "");
  EXPECT_TRUE(TakeLines().empty());
}

}  // namespace
