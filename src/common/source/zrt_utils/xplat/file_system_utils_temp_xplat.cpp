// FileSystemUtil: the download folder under the system's temporary folder, the
// two path comparisons, whole-file reads and the change-after-write test.
#include <boost/filesystem/operations.hpp>
#include <locale>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils_copy_internal.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "platform/held_folder.h"
#include "platform/regular_files.h"

namespace Quoventa::ZRTUtils {

namespace fs = boost::filesystem;
using namespace FileSystemInternal;

namespace {

// Same length and the same characters after upper-casing each with the
// process's global locale.
bool EqualIgnoringCase(const std::string& first, const std::string& second) {
  if (first.size() != second.size()) return false;
  const std::locale locale;
  for (size_t i = 0; i < first.size(); ++i) {
    if (std::toupper(first[i], locale) != std::toupper(second[i], locale)) return false;
  }
  return true;
}

// The folder step of the download folders: created or validated as any
// shared folder, then given the sticky bit, as log folders have it, so no
// other user can rename or replace the entries of ours in it (01777 for a new
// folder).
bool CreateOrValidateDownloadFolder(const fs::path& folder, const std::string& tag) {
  // The bit goes on exactly the folder that was made or accepted, held open.
  Platform::HeldFolder held;
  if (!CreateOrValidateFolder(folder, "", held)) return false;
  std::error_code error;
  if (held.ChangeOwnMode([](Platform::NoFollowFiles::EntryKind, unsigned mode) { return mode | 01000; }, error)) {
    return true;
  }
  LogCaught("CreateJORVTempDirectory", tag, "Exception occurred:",
            fs::filesystem_error("boost::filesystem::permissions", folder, ToBoost(error)));
  return false;
}

}  // namespace

bool FileSystemUtil::CreateJORVTempDirectory(fs::path& folder, const std::string& /*unused*/,
                                             const std::string& suffix, const std::string& tag) {
  const fs::path temporary = fs::temp_directory_path();
  if (temporary.empty()) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), std::string(),
                      "Unable to get temp directory path with executable permissions.");
    return false;
  }
  folder = temporary / QvConst::kJorvDownloadDest;
  if (!CreateOrValidateDownloadFolder(folder, tag)) {
    LogUtils::Logging(LOGLEVEL_ERROR, Prefix(__func__), tag, "Unable to create folder wrt temporary path base",
                      folder.string(), ". Trying to create path with a random suffix");
    folder = folder.parent_path() / fs::unique_path();
    return CreateOrValidateDownloadFolder(folder, tag);
  }
  // A name that would add no folder of its own ("", "." or "..") would hand
  // out the shared download folder itself, or one above it: such a suffix
  // gets a fresh random name instead.
  const std::string name = SanitizedName(suffix);
  if (!IsUsableName(name)) {
    folder /= fs::unique_path();
    return CreateOrValidateDownloadFolder(folder, tag);
  }
  folder /= name;
  if (CreateOrValidateDownloadFolder(folder, tag)) return true;
  LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Unable to create folder wrt temporary path suffix",
                    folder.string(), ". Trying to create path with a random suffix");
  folder = folder.parent_path() / fs::unique_path();
  return CreateOrValidateDownloadFolder(folder, tag);
}

fs::path FileSystemUtil::GetJorvTempDir(const std::vector<fs::path>& /*candidates*/, const std::string& /*tag*/) {
  return fs::temp_directory_path();
}

bool FileSystemUtil::IsPathEquivalent(const std::string& first, const std::string& second) {
  if (first.empty() || second.empty()) return false;
  if (!ToPath(first).has_root_directory() || !ToPath(second).has_root_directory()) return false;
  if (IsFileExists(first, "") && IsFileExists(second, "")) return IsEquivalent(first, second, "");
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), "Comparing paths:", first, "and", second,
                    "as case-insensitive");
  return EqualIgnoringCase(first, second);
}

bool FileSystemUtil::IsSubDirectory(const fs::path& child, const fs::path& parent, const std::string& /*tag*/) {
  for (fs::path at = child; !at.empty(); at = at.parent_path()) {
    if (at == parent) return true;
  }
  return false;
}

ZRTStatus FileSystemUtil::LoadContentOfFileAtPath(const std::string& path, std::string& content,
                                                  const std::string& tag) {
  if (!IsFileExists(path, tag)) return ZRT_STATUS_FILE_NOT_FOUND;
  std::error_code error;
  if (!Platform::ReadRegularFile(path, kMaxTextFileBytes, Platform::FinalLink::kRefuse, content, error)) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Unable to read file:", path, error.message());
    return ZRT_STATUS_FAILED;
  }
  return ZRT_STATUS_SUCCESS;
}

ZRTStatus FileSystemUtil::LoadContentOfFileAtPath(const std::string& path, const unsigned long& maxBytes,
                                                  std::vector<char>& bytes, const std::string& tag) {
  if (!IsFileExists(path, tag)) return ZRT_STATUS_FILE_NOT_FOUND;
  bytes.clear();
  // Reading is not writing: a font reached through a link, common in font
  // folders, is read; a FIFO or device is still refused.
  std::error_code error;
  return Platform::ReadRegularFileRange(path, 0, maxBytes, Platform::FinalLink::kFollow, bytes, error)
             ? ZRT_STATUS_SUCCESS
             : ZRT_STATUS_FAILED;
}

ZRTStatus FileSystemUtil::IsFileModified(std::string path, bool& modified, const std::string& /*tag*/) {
  modified = false;
  EntryInfo info;
  boost::system::error_code error;
  if (Inspect(ToPath(path), true, info, error)) modified = info.changeTime - info.modifyTime > 2;
  return ZRT_STATUS_SUCCESS;
}

}  // namespace Quoventa::ZRTUtils
