// FileSystemUtil: existence and type queries, folder creation, removal of one
// entry or a tree, equivalence and emptiness, in the three path forms.
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>
#include <optional>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils_copy_internal.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "platform/held_folder.h"
#include "platform/tree_walk.h"

namespace Quoventa::ZRTUtils {

namespace {

namespace fs = boost::filesystem;
using UtilsLogStatementManager::LogStatement;

std::string Prefix(const char* function) { return LogStatement("[", function, "]"); }

void LogException(const char* function, const std::string& tag, const std::exception& error) {
  LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, "Exception occurred:",
                    boost::diagnostic_information(error));
}

fs::path ToPath(const std::string& path) { return fs::path(StringUtils::StringToOSString(path, "")); }

// Runs `narrowForm` on the UTF-8 text of a wide path. Boost's own wide
// conversion depends on the process locale; this one is strict UTF-8, and a
// path that holds no valid Unicode fails the operation with `failure`.
template <typename Result, typename NarrowForm>
Result WithNarrowPath(const char* function, const std::wstring& path, const std::string& tag,
                      Result failure, NarrowForm narrowForm) {
  std::string narrow = StringUtils::WStringToString(path, tag);
  if (narrow.empty() && !path.empty()) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, "Exception occurred:",
                      "the wide path is not valid Unicode");
    return failure;
  }
  return narrowForm(narrow);
}

// The file type of `path` with links followed, or nullopt after a Warn line.
std::optional<fs::file_type> StatusType(const char* function, const std::string& path, const std::string& tag) {
  try {
    // The throwing form reports a missing entry or parent as file_not_found
    // and throws for every other failure.
    return fs::status(ToPath(path)).type();
  } catch (const fs::filesystem_error& e) {
    LogException(function, tag, e);
    return std::nullopt;
  }
}

}  // namespace

// ---- Queries ----------------------------------------------------------------

bool FileSystemUtil::IsFileExists(const std::string& path, const std::string& tag) {
  const auto type = StatusType(__func__, path, tag);
  return type && *type != fs::status_error && *type != fs::file_not_found;
}

bool FileSystemUtil::IsDirectory(const std::string& path, const std::string& tag) {
  const auto type = StatusType(__func__, path, tag);
  return type && *type == fs::directory_file;
}

bool FileSystemUtil::IsRegularFile(const std::string& path, const std::string& tag) {
  const auto type = StatusType(__func__, path, tag);
  return type && *type == fs::regular_file;
}

bool FileSystemUtil::IsEquivalent(const std::string& first, const std::string& second, const std::string& tag) {
  try {
    return fs::equivalent(ToPath(first), ToPath(second));
  } catch (const fs::filesystem_error& e) {
    LogException(__func__, tag, e);
    return false;
  }
}

bool FileSystemUtil::IsEmpty(const std::string& path, const std::string& tag) {
  try {
    return fs::is_empty(ToPath(path));
  } catch (const fs::filesystem_error& e) {
    LogException(__func__, tag, e);
    return false;
  }
}

// ---- Folder creation ----------------------------------------------------------

namespace {

using Platform::NoFollowFiles::EntryKind;

// One Warn line for `error` as the Boost.Filesystem `operation` would have
// thrown it; false.
bool LogFailure(const char* function, const std::string& tag, const char* operation, const fs::path& path,
                const std::error_code& error) {
  LogException(function, tag, fs::filesystem_error(operation, path, FileSystemInternal::ToBoost(error)));
  return false;
}

// True when `path` leads to a folder, without a line: what an existing name
// that mkdir refused stands for.
bool LeadsToFolder(const fs::path& path) {
  boost::system::error_code ignored;
  return fs::is_directory(path, ignored);
}

}  // namespace

bool FileSystemUtil::CreateFolder(const std::string& path, const std::string& tag) {
  Platform::HeldFolder made;
  return FileSystemInternal::MakeFolder(ToPath(path), tag, made);
}

bool FileSystemInternal::MakeFolder(const fs::path& folder, const std::string& tag, Platform::HeldFolder& made) {
  const char* function = "CreateFolder";
  Platform::HeldFolder parent;
  std::string name;
  std::error_code error;
  if (!parent.OpenParent(folder.native(), name, error)) {
    // "/", "." and "..": no name of their own to make.
    if (error == std::errc::invalid_argument && LeadsToFolder(folder)) return false;
    return LogFailure(function, tag, "boost::filesystem::create_directory", folder, error);
  }
  if (!parent.MakeFolder(name, 0777, error)) {
    Platform::NoFollowFiles::Entry entry;
    std::error_code ignored;
    const bool folderThere = error == std::errc::file_exists && parent.Inspect(name, entry, ignored) &&
                             (entry.kind == EntryKind::kFolder || (entry.kind == EntryKind::kLink && LeadsToFolder(folder)));
    if (folderThere) return false;  // already a folder
    return LogFailure(function, tag, "boost::filesystem::create_directory", folder, error);
  }
  // Set on the folder just made, opened in the folder that holds it without
  // following a link: a link swapped in meanwhile is refused, so its target
  // never becomes writable for everyone.
  if (!parent.OpenFolder(name, made, error) ||
      !made.ChangeOwnMode([](EntryKind, unsigned) { return 0777u; }, error)) {
    return LogFailure(function, tag, "boost::filesystem::permissions", folder, error);
  }
  return true;
}

bool FileSystemUtil::CreateCompletePath(const fs::path& path, const std::string& tag) {
  Platform::HeldFolder folder;
  int created = 0;
  return FileSystemInternal::CreateChain(path, tag, folder, created);
}

bool FileSystemInternal::CreateChain(const fs::path& path, const std::string& tag, Platform::HeldFolder& folder,
                                     int& created) {
  std::error_code error;
  if (folder.OpenOrCreate(path.native(), created, error)) return true;
  LogUtils::Logging(LOGLEVEL_WARN, Prefix("CreateCompletePath"), tag, "Exception occurred:", ToBoost(error).message());
  return false;
}

// ---- Removal ------------------------------------------------------------------

// Removal by descriptor: a folder swapped for a link while the tree is being
// removed is never entered, so nothing outside the tree goes.
bool FileSystemUtil::RemoveAll(const std::string& path, const std::string& tag) {
  std::uintmax_t removed = 0;
  Platform::TreeWalk::Failure failure;
  if (Platform::TreeWalk::RemoveTree(ToPath(path).native(), removed, failure)) return removed > 0;
  LogException(__func__, tag, FileSystemInternal::WalkError("boost::filesystem::remove_all", failure));
  return false;
}

bool FileSystemUtil::RemoveAll(const std::string& path, std::string& error, const std::string& /*tag*/) {
  std::uintmax_t removed = 0;
  Platform::TreeWalk::Failure failure;
  // A failure part way still leaves the entries removed before it removed; it
  // is a failure all the same.
  if (!Platform::TreeWalk::RemoveTree(ToPath(path).native(), removed, failure)) {
    error = boost::system::error_code(failure.error.value(), boost::system::system_category()).message();
    return false;
  }
  if (removed == 0) return false;
  error = boost::system::error_code().message();
  return true;
}

ZRTStatus FileSystemUtil::RemoveWithStatus(const std::string& path, const bool& /*makeWritable*/,
                                           const std::string& tag) {
  Platform::HeldFolder folder;
  std::string name;
  std::error_code error;
  if (!folder.OpenParent(ToPath(path).native(), name, error)) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Path to remove does not exist", path);
      return ZRT_STATUS_SUCCESS;
    }
    LogFailure(__func__, tag, "boost::filesystem::remove", ToPath(path), error);
    return ZRT_STATUS_FAILED;
  }
  return FileSystemInternal::RemoveEntry(folder, name, path, tag);
}

ZRTStatus FileSystemInternal::RemoveEntry(const Platform::HeldFolder& folder, const std::string& name,
                                          const std::string& path, const std::string& tag) {
  const char* function = "RemoveWithStatus";
  std::error_code error;
  // The entry itself, not what a link points at: a dangling link is there
  // to remove, and a link's target is never touched.
  Platform::NoFollowFiles::Entry entry;
  if (!folder.Inspect(name, entry, error)) {
    LogFailure(function, tag, "boost::filesystem::status", ToPath(path), error);
    return ZRT_STATUS_FAILED;
  }
  if (entry.kind == EntryKind::kMissing) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, "Path to remove does not exist", path);
    return ZRT_STATUS_SUCCESS;
  }
  if (!folder.Remove(name, error)) {
    // Gone in between: nothing was removed here.
    if (error == std::errc::no_such_file_or_directory) return ZRT_STATUS_FAILED;
    LogFailure(function, tag, "boost::filesystem::remove", ToPath(path), error);
    return ZRT_STATUS_FAILED;
  }
  return ZRT_STATUS_SUCCESS;
}

bool FileSystemUtil::Remove(const std::string& path, const bool& makeWritable, const std::string& tag) {
  return RemoveWithStatus(path, makeWritable, tag) == ZRT_STATUS_SUCCESS;
}

// ---- The wide and path forms: the same steps on the UTF-8 text --------------

bool FileSystemUtil::IsFileExists(const std::wstring& path, const std::string& tag) {
  return WithNarrowPath(__func__, path, tag, false, [&](const std::string& p) { return IsFileExists(p, tag); });
}
bool FileSystemUtil::IsFileExists(const fs::path& path, const std::string& tag) {
  return IsFileExists(path.native(), tag);
}

bool FileSystemUtil::IsDirectory(const std::wstring& path, const std::string& tag) {
  return WithNarrowPath(__func__, path, tag, false, [&](const std::string& p) { return IsDirectory(p, tag); });
}
bool FileSystemUtil::IsDirectory(const fs::path& path, const std::string& tag) {
  return IsDirectory(path.native(), tag);
}

bool FileSystemUtil::IsRegularFile(const std::wstring& path, const std::string& tag) {
  return WithNarrowPath(__func__, path, tag, false, [&](const std::string& p) { return IsRegularFile(p, tag); });
}
bool FileSystemUtil::IsRegularFile(const fs::path& path, const std::string& tag) {
  return IsRegularFile(path.native(), tag);
}

bool FileSystemUtil::IsEquivalent(const std::wstring& first, const std::wstring& second, const std::string& tag) {
  return WithNarrowPath(__func__, first, tag, false, [&](const std::string& a) {
    return WithNarrowPath("IsEquivalent", second, tag, false,
                          [&](const std::string& b) { return IsEquivalent(a, b, tag); });
  });
}
bool FileSystemUtil::IsEquivalent(const fs::path& first, const fs::path& second, const std::string& tag) {
  return IsEquivalent(first.native(), second.native(), tag);
}

bool FileSystemUtil::IsEmpty(const std::wstring& path, const std::string& tag) {
  return WithNarrowPath(__func__, path, tag, false, [&](const std::string& p) { return IsEmpty(p, tag); });
}
bool FileSystemUtil::IsEmpty(const fs::path& path, const std::string& tag) { return IsEmpty(path.native(), tag); }

bool FileSystemUtil::CreateFolder(const std::wstring& path, const std::string& tag) {
  return WithNarrowPath(__func__, path, tag, false, [&](const std::string& p) { return CreateFolder(p, tag); });
}
bool FileSystemUtil::CreateFolder(const fs::path& path, const std::string& tag) {
  return CreateFolder(path.native(), tag);
}

bool FileSystemUtil::RemoveAll(const std::wstring& path, const std::string& tag) {
  return WithNarrowPath(__func__, path, tag, false, [&](const std::string& p) { return RemoveAll(p, tag); });
}
bool FileSystemUtil::RemoveAll(const fs::path& path, const std::string& tag) { return RemoveAll(path.native(), tag); }

bool FileSystemUtil::RemoveAll(const std::wstring& path, std::string& error, const std::string& tag) {
  return WithNarrowPath(__func__, path, tag, false,
                        [&](const std::string& p) { return RemoveAll(p, error, tag); });
}
bool FileSystemUtil::RemoveAll(const fs::path& path, std::string& error, const std::string& tag) {
  return RemoveAll(path.native(), error, tag);
}

ZRTStatus FileSystemUtil::RemoveWithStatus(const std::wstring& path, const bool& makeWritable,
                                           const std::string& tag) {
  return WithNarrowPath(__func__, path, tag, ZRT_STATUS_FAILED,
                        [&](const std::string& p) { return RemoveWithStatus(p, makeWritable, tag); });
}
ZRTStatus FileSystemUtil::RemoveWithStatus(const fs::path& path, const bool& makeWritable, const std::string& tag) {
  return RemoveWithStatus(path.native(), makeWritable, tag);
}

bool FileSystemUtil::Remove(const std::wstring& path, const bool& makeWritable, const std::string& tag) {
  return RemoveWithStatus(path, makeWritable, tag) == ZRT_STATUS_SUCCESS;
}
bool FileSystemUtil::Remove(const fs::path& path, const bool& makeWritable, const std::string& tag) {
  return RemoveWithStatus(path, makeWritable, tag) == ZRT_STATUS_SUCCESS;
}

}  // namespace Quoventa::ZRTUtils
