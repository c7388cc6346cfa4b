// FileUtils: the kind of an asset file (font, colour profile, ICU data, CMap,
// application bundle) and the version text read from its own header.
//
// Headers come from files anyone may have written: every offset and length
// taken from a header is checked against the bytes actually read, in 64-bit
// arithmetic, before a byte it points at is looked at.
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cstdint>
#include <locale>
#include <string>
#include <system_error>
#include <vector>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "common/source/zrt_utils/xplat/version_utils.h"
#include "platform/regular_files.h"

namespace Quoventa::ZRTUtils {
namespace {

using UtilsLogStatementManager::LogStatement;

// Result codes of the readers; they have no row in the status table.
constexpr int kFontTagNotSupported = 30;
constexpr int kFontUnreadable = 31;
constexpr int kFontHeadMissing = 32;
constexpr int kColorProfileUnreadable = 33;
constexpr int kIcuFormatUnknown = 34;
constexpr int kCMapUnreadable = 35;

constexpr unsigned long kFontReadSize = 8192;
constexpr unsigned long kColorProfileReadSize = 1024;
constexpr unsigned long kIcuReadSize = 4096;
constexpr unsigned long kCMapReadSize = 8192;

// A read-only view of the bytes read, answering only for positions inside it.
class Bytes {
 public:
  explicit Bytes(const std::vector<char>& data) : data_(data) {}

  std::uint64_t size() const { return data_.size(); }

  // True when `count` bytes starting at `offset` were read.
  bool Has(std::uint64_t offset, std::uint64_t count) const {
    return offset <= size() && count <= size() - offset;
  }

  // Callers check Has(offset, 2 or 4) first.
  std::uint32_t U16(std::uint64_t offset) const { return (Byte(offset) << 8) | Byte(offset + 1); }
  std::uint32_t U32(std::uint64_t offset) const {
    return (U16(offset) << 16) | U16(offset + 2);
  }
  std::uint32_t Byte(std::uint64_t offset) const {
    return static_cast<unsigned char>(data_[static_cast<std::size_t>(offset)]);
  }
  bool Equals(std::uint64_t offset, const char (&text)[5]) const {
    for (int i = 0; i < 4; ++i) {
      if (Byte(offset + i) != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }

 private:
  const std::vector<char>& data_;
};

std::string Prefix(const char* function) { return LogStatement("[", function, "]"); }

std::string Lower(const std::string& text) {
  const std::locale locale;
  std::string lowered = text;
  for (char& c : lowered) c = std::tolower(c, locale);
  return lowered;
}

bool EqualsIgnoringCase(const std::string& first, const std::string& second) {
  return first.size() == second.size() && Lower(first) == Lower(second);
}

bool IsFontTag(const Bytes& bytes) {
  static const char kTags[][5] = {"OTTO", "typ1", "true", "mor0"};
  for (const auto& tag : kTags) {
    if (bytes.Equals(0, tag)) return true;
  }
  return bytes.U32(0) == 0x00010000u;
}

// The fraction of a 16.16 fixed number in thousandths, rounded, computed in
// single precision as font tools have always shown it.
unsigned int FractionInThousandths(std::uint32_t fraction) {
  const float scaled = static_cast<float>(fraction) * 1000.0f * (1.0f / 65536.0f);
  return static_cast<unsigned int>(static_cast<double>(scaled) + 0.5);
}

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The first "/CMapVersion <d+>.<d+>[.<d*>[.<d*>]] def" entry (white space of
// any length around the number) in `text`, its four number groups in
// `groups` (missing ones empty). A linear scan rather than a regular
// expression, whose backtracking recurses once per character and can exhaust
// the stack on a long run of white space or digits.
bool FindCMapVersion(const std::string& text, std::vector<std::string>& groups) {
  static const std::string kKey = "/CMapVersion";
  for (std::size_t at = text.find(kKey); at != std::string::npos;
       at = text.find(kKey, at + 1)) {
    std::size_t i = at + kKey.size();
    const std::size_t spaceStart = i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == spaceStart) continue;
    // The number: digit blocks separated by dots, ending at white space.
    std::vector<std::string> blocks(1);
    while (i < text.size() && (IsDigit(text[i]) || text[i] == '.')) {
      if (text[i] == '.') {
        blocks.emplace_back();
      } else {
        blocks.back() += text[i];
      }
      ++i;
    }
    if (blocks.size() < 2 || blocks.size() > 4 || blocks[0].empty() || blocks[1].empty()) {
      continue;
    }
    const std::size_t afterNumber = i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == afterNumber || text.compare(i, 3, "def") != 0) continue;
    blocks.resize(4);
    groups = blocks;
    return true;
  }
  return false;
}

}  // namespace

bool InsensitiveCompare::operator()(const std::string& first, const std::string& second) const {
  return Lower(first) < Lower(second);
}

const std::set<std::string, InsensitiveCompare> colorProfileExtensionList = {".icm", ".csf",
                                                                            ".icc", ".pf"};

bool FileUtils::IsFileTypeColorProfile(const std::string& path, const std::string& /*tag*/) {
  const std::string extension = boost::filesystem::path(path).extension().string();
  return colorProfileExtensionList.count(extension) != 0;
}

FileType FileUtils::GetFileType(const std::string& path, const std::string& tag) {
  if (IsFileTypeColorProfile(path, tag)) return FileType::kColorProfile;
  const boost::filesystem::path file(path);
  if (EqualsIgnoringCase(file.extension().string(), ".app")) return FileType::kApplicationBundle;
  const std::string folder = file.parent_path().filename().string();
  if (EqualsIgnoringCase(folder, "Fonts")) return FileType::kFont;
  if (EqualsIgnoringCase(folder, "CMap")) return FileType::kCMap;
  if (EqualsIgnoringCase(folder, "icu")) return FileType::kICUData;
  return FileType::kUnknown;
}

std::string FileUtils::GetFileVersion(const std::string& path, const std::string& tag) {
  std::string version;
  int result = ZRT_STATUS_FAILED;
  switch (GetFileType(path, tag)) {
    case FileType::kFont:
      result = GetFontVersion(path, version, tag);
      break;
    case FileType::kColorProfile:
      result = GetColorProfileVersion(path, version, tag);
      break;
    case FileType::kICUData:
      result = GetICUFileVersion(path, version, tag);
      break;
    case FileType::kCMap:
      result = GetCMAPFileVersion(path, version, tag);
      break;
    case FileType::kApplicationBundle:
      result = GetAppFileVersion(path, version, tag);
      break;
    default:
      return QvConst::kEmptyString;
  }
  return result == ZRT_STATUS_SUCCESS ? version : QvConst::kEmptyString;
}

int FileUtils::GetFontVersion(const std::string& path, std::string& version,
                              const std::string& tag) {
  const std::string prefix = Prefix(__func__);
  std::vector<char> data;
  const int loaded = FileSystemUtil::LoadContentOfFileAtPath(path, kFontReadSize, data, tag);
  if (data.empty()) {
    LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "Font file:", path, "is found as corrupted");
    return kFontUnreadable;
  }
  if (loaded != ZRT_STATUS_SUCCESS) return loaded;

  Bytes bytes(data);
  if (!bytes.Has(0, 4)) {
    LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "Font file:", path, "is found as corrupted");
    return kFontUnreadable;
  }
  if (!IsFontTag(bytes)) {
    const unsigned int littleEndian = bytes.Byte(0) | (bytes.Byte(1) << 8) |
                                      (bytes.Byte(2) << 16) | (bytes.Byte(3) << 24);
    LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "The signature (", littleEndian,
                      ") of current font (", path, ") is not supported");
    return kFontTagNotSupported;
  }

  // The table directory: records of 16 bytes from byte 12; a record that lies
  // beyond what was read counts as absent.
  const std::uint64_t tableCount = bytes.Has(4, 2) ? bytes.U16(4) : 0;
  std::uint64_t headOffset = 0;
  std::uint64_t headLength = 0;
  bool found = false;
  for (std::uint64_t i = 0; i < tableCount; ++i) {
    const std::uint64_t record = 12 + 16 * i;
    if (!bytes.Has(record, 16)) break;
    if (bytes.Equals(record, "head")) {
      headOffset = bytes.U32(record + 8);
      headLength = bytes.U16(record + 14);
      found = true;
      break;
    }
  }
  if (!found || headOffset == 0) {
    LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "Header information is missing in font file:",
                      path, "is found as corrupted");
    return kFontHeadMissing;
  }

  // fontRevision lies at bytes 4 to 7 of the table, so the table must reach
  // at least that far, whatever length the record claims. A table beyond the
  // bytes read is read where it lies, never the whole file up to it.
  const std::uint64_t tableLength = std::max<std::uint64_t>(headLength, 8);
  std::uint64_t tableStart = headOffset;
  if (!bytes.Has(headOffset, tableLength)) {
    std::error_code error;
    if (!Platform::ReadRegularFileRange(path, headOffset, static_cast<std::size_t>(tableLength),
                                        Platform::FinalLink::kFollow, data, error)) {
      if (error == std::errc::no_such_file_or_directory) return ZRT_STATUS_FILE_NOT_FOUND;
      if (error != std::errc::no_message_available) return ZRT_STATUS_FAILED;
      data.clear();  // the file ends before the table
    }
    tableStart = 0;
  }
  const Bytes table(data);
  if (!table.Has(tableStart, tableLength)) {
    LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "Unable to read head table in font file:", path);
    return kFontUnreadable;
  }
  const std::vector<unsigned int> parts = {table.U16(tableStart + 4),
                                           FractionInThousandths(table.U16(tableStart + 6))};
  version = VersionUtils::CreateVersionString(parts, tag);
  return ZRT_STATUS_SUCCESS;
}

int FileUtils::GetColorProfileVersion(const std::string& path, std::string& version,
                                      const std::string& tag) {
  if (!IsFileTypeColorProfile(path, tag)) return ZRT_STATUS_INVALID_TYPE;
  std::vector<char> data;
  const int loaded =
      FileSystemUtil::LoadContentOfFileAtPath(path, kColorProfileReadSize, data, tag);
  if (data.empty()) {
    LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "Color Profile file:", path,
                      "is found as corrupted");
    return kColorProfileUnreadable;
  }
  if (loaded != ZRT_STATUS_SUCCESS) return loaded;
  const Bytes bytes(data);
  if (!bytes.Has(0, 36)) return ZRT_STATUS_FAILED;
  // The creation date: year, month, day, hours, minutes, seconds from byte 24.
  const unsigned int minuteOfDay =
      bytes.U16(30) * 60 + bytes.U16(32) + (bytes.U16(34) + 1) / 60;
  version = VersionUtils::CreateVersionString({bytes.U16(24), bytes.U16(26), bytes.U16(28),
                                               minuteOfDay},
                                              tag);
  return ZRT_STATUS_SUCCESS;
}

int FileUtils::GetICUFileVersion(const std::string& path, std::string& version,
                                 const std::string& tag) {
  std::vector<char> data;
  const int loaded = FileSystemUtil::LoadContentOfFileAtPath(path, kIcuReadSize, data, tag);
  if (loaded != ZRT_STATUS_SUCCESS) return loaded;
  const Bytes bytes(data);
  if (!bytes.Has(0, 25)) return ZRT_STATUS_FAILED;
  if (!bytes.Equals(12, "CmnD") && !bytes.Equals(12, "cnvt")) {
    LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "Unable to recognize ICU file:", path);
    return kIcuFormatUnknown;
  }
  auto packed = [&bytes](std::uint64_t at) {
    return bytes.Byte(at) * 1000 + bytes.Byte(at + 1) * 100 + bytes.Byte(at + 2) * 10 +
           bytes.Byte(at + 3);
  };
  version = VersionUtils::CreateVersionString({packed(16), packed(20)}, tag);
  return ZRT_STATUS_SUCCESS;
}

int FileUtils::GetCMAPFileVersion(const std::string& path, std::string& version,
                                  const std::string& tag) {
  std::vector<char> data;
  const int loaded = FileSystemUtil::LoadContentOfFileAtPath(path, kCMapReadSize, data, tag);
  if (data.empty()) {
    LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "CMap file:", path,
                      "is found as corrupted");
    return kCMapUnreadable;
  }
  if (loaded != ZRT_STATUS_SUCCESS) return loaded;
  const std::string text(data.begin(), data.end());
  if (text.find("begincmap") == std::string::npos) return ZRT_STATUS_FAILED;
  std::vector<std::string> groups;
  if (!FindCMapVersion(text.substr(0, text.size() - 1), groups)) return ZRT_STATUS_FAILED;
  std::vector<unsigned int> parts(4, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    int number = 0;
    if (!StringUtils::StringToInt(groups[i], number, tag)) break;
    parts[i] = static_cast<unsigned int>(number);
  }
  version = VersionUtils::CreateVersionString(parts, tag);
  return ZRT_STATUS_SUCCESS;
}

}  // namespace Quoventa::ZRTUtils
