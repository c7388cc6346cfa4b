// FileSystemUtil: copy and merge of files and folder trees, files made from
// text, listing, rename with a copy-and-delete fall-back, and clean-up.
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <set>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils_copy_internal.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_table.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "platform/regular_files.h"

namespace Quoventa::ZRTUtils {

namespace fs = boost::filesystem;

// ---- Internals shared with the permission and temporary-folder files ----------

namespace FileSystemInternal {

std::string Prefix(const char* function) {
  return UtilsLogStatementManager::LogStatement("[", function, "]");
}

void LogCaught(const char* function, const std::string& tag, const char* piece, const std::exception& error) {
  LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, piece, boost::diagnostic_information(error));
}

fs::filesystem_error WalkError(const char* operation, const Platform::TreeWalk::Failure& failure) {
  return fs::filesystem_error(operation, fs::path(failure.path),
                              boost::system::error_code(failure.error.value(), boost::system::system_category()));
}

fs::path ToPath(const std::string& text) { return fs::path(StringUtils::StringToOSString(text, "")); }

boost::system::error_code ToBoost(const std::error_code& error) {
  return {error.value(), boost::system::system_category()};
}

std::string SanitizedName(const std::string& text) {
  std::string name = text;
  StringUtils::RemoveNonAlphanumericCharacters(name, {'-', '_', '.'}, "");
  return name;
}

bool IsUsableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace FileSystemInternal

namespace {

using namespace FileSystemInternal;

constexpr const char* kErrorOccurred = "Error occurred:";
constexpr const char* kExceptionOccurred = "Exception occurred:";

fs::file_type OwnType(const fs::path& path) { return fs::symlink_status(path).type(); }

// The type of the entry itself, file_not_found also when its status cannot be
// read (a name too long, no search right): a copy to such a destination then
// fails as the copy's own failure when it tries to make it.
fs::file_type OwnTypeOrMissing(const fs::path& path) {
  boost::system::error_code error;
  const fs::file_type type = fs::symlink_status(path, error).type();
  return error || type == fs::status_error ? fs::file_not_found : type;
}

// True when `inner` is the entry `outer` or lies below it. Judged on the
// entries (links and "." or ".." resolved, folders compared by device and
// inode), never on the texts, since the answer decides what may be deleted.
// A path that cannot be resolved whole (a name too long) is judged by the
// part that can: what cannot be reached cannot be written to either.
bool LiesWithin(const fs::path& inner, const fs::path& outer) {
  boost::system::error_code unresolvable;
  fs::path resolved = fs::weakly_canonical(fs::absolute(inner), unresolvable);
  if (unresolvable) resolved = fs::absolute(inner).lexically_normal();
  for (fs::path at = resolved; !at.empty(); at = at.parent_path()) {
    boost::system::error_code error;
    if (fs::equivalent(at, outer, error) && !error) return true;
  }
  return false;
}

// How one walk copies: the settings of CopyFolder or of MergeFolder.
struct TreeCopy {
  const char* function;  // names the log lines
  const std::string& tag;
  bool merge;
  bool overwrite;                              // CopyFolder
  const std::vector<std::string>* skipPaths;  // MergeFolder
};

bool IsSkipped(const TreeCopy& copy, const std::string& destination) {
  if (!copy.merge || !FileSystemUtil::DoesPathExistsInList(destination, *copy.skipPaths)) {
    return false;
  }
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(copy.function), "Skipping", destination,
                    "as it is in the skip path list");
  return true;
}

using Platform::HeldFolder;
using Platform::NoFollowFiles::EntryKind;
using Platform::TreeWalk::CopyEntry;
using Platform::TreeWalk::Failure;

// The folder that will hold the copy `destination`, created when missing.
bool MakeParent(const TreeCopy& copy, const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  return parent.empty() || FileSystemUtil::IsFileExists(parent, copy.tag) ||
         FileSystemUtil::CreateCompletePath(parent, copy.tag);
}

// The caller's own source file, by its name.
ZRTStatus CopyRegularFile(const TreeCopy& copy, const fs::path& source, const fs::path& destination) {
  if (!MakeParent(copy, destination)) return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
  return FileSystemUtil::CopyFileToPath(source.string(), destination.string(), true, copy.tag) ==
                 ZRT_STATUS_SUCCESS
             ? ZRT_STATUS_SUCCESS
             : ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
}

void LogCopyFailure(const char* function, const std::string& tag, const boost::system::error_code& error) {
  LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, "CopyFile failed. Error code:", error.value(),
                    "message:", error.message());
}

// What lies at `name` in the held folder `into`; missing also when it cannot
// be inspected, so the copy's own step then fails on it.
EntryKind KindIn(const HeldFolder& into, const std::string& name) {
  Platform::NoFollowFiles::Entry entry;
  std::error_code error;
  return into.Inspect(name, entry, error) ? entry.kind : EntryKind::kMissing;
}

ZRTStatus UnableToCopyAt(const TreeCopy& copy, const std::string& destination) {
  LogUtils::Logging(LOGLEVEL_WARN, Prefix(copy.function), copy.tag, "Unable to copy at path:", destination);
  return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
}

// A file found inside the source tree, opened relative to its folder: a link
// or anything else swapped in for it is refused, never read. Staged in the
// held destination folder and renamed there. Logged as the file copy of
// CopyFileToPath is.
ZRTStatus CopyFileBelow(const TreeCopy& copy, const CopyEntry& entry) {
  const char* function = "CopyFileToPath";
  unsigned mode = 0;
  Failure failure;
  const Platform::ScopedFd file = entry.OpenFile(mode, failure);
  if (!file.valid()) {
    if (failure.error == std::errc::too_many_symbolic_link_levels || failure.error == std::errc::invalid_argument) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), copy.tag, "Input file is not identified as a regular file",
                        failure.path);
    } else {
      LogCopyFailure(function, copy.tag, ToBoost(failure.error));
    }
    return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
  }
  Platform::StagedEntry staged(entry.into(), entry.name(), kStagePattern);
  std::error_code error;
  if (!staged.CopyFrom(file.get(), mode, error) || !staged.Commit(error)) {
    LogCopyFailure(function, copy.tag, ToBoost(error));
    return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
  }
  return ZRT_STATUS_SUCCESS;
}

// A link inside the tree becomes the same link: following it could leave the
// tree or run in a circle. The copy belongs to whoever could have placed the
// link where it lies, so it is followed where the link itself would be.
ZRTStatus CopyLink(const TreeCopy& copy, const CopyEntry& entry) {
  if (KindIn(entry.into(), entry.name()) == EntryKind::kFolder) return UnableToCopyAt(copy, entry.destination());
  Platform::NoFollowFiles::LinkCopy link;
  Failure failure;
  if (!entry.ReadLink(link, failure)) {
    LogCopyFailure(copy.function, copy.tag, ToBoost(failure.error));
    return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
  }
  Platform::StagedEntry staged(entry.into(), entry.name(), kStagePattern);
  std::error_code error;
  if (!staged.MakeLink(link, error) || !staged.Commit(error)) {
    LogCopyFailure(copy.function, copy.tag, ToBoost(error));
    return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
  }
  return ZRT_STATUS_SUCCESS;
}

// A destination that exists where a copy (not a merge) wants to make its
// folder: refused without `overwrite`, else removed first with `remove`
// (RemoveAll's result), since whatever could not be removed would end up
// mixed into the copy. Success when the folder may be made.
ZRTStatus ClearForCopy(const TreeCopy& copy, bool exists, const std::string& destination,
                       const std::function<bool()>& remove) {
  if (copy.merge || !exists) return ZRT_STATUS_SUCCESS;
  if (!copy.overwrite) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(copy.function), copy.tag, "Can't perform copy as destination path:",
                      destination, "already exists");
    return ZRT_STATUS_PATH_ALREADY_EXISTS;
  }
  return remove() ? ZRT_STATUS_SUCCESS : ZRT_STATUS_FAILED;
}

// RemoveAll for the entry `name` of the held folder `folder`: removed there,
// whatever has become of the path to it meanwhile.
bool RemoveAllIn(const TreeCopy& copy, const HeldFolder& folder, const std::string& name) {
  std::uintmax_t removed = 0;
  Failure failure;
  if (Platform::TreeWalk::RemoveTree(folder, name, removed, failure)) return removed > 0;
  LogCaught("RemoveAll", copy.tag, kExceptionOccurred, WalkError("boost::filesystem::remove_all", failure));
  return false;
}

// A folder found inside the source tree: its copy is made with mkdirat in the
// held folder of its level and opened from there without following a link, so
// a link swapped in for it is never written through; held in `made`, for the
// walk to copy the folder's entries into.
ZRTStatus CopyFolderBelow(const TreeCopy& copy, const CopyEntry& entry, HeldFolder& made) {
  const HeldFolder& into = entry.into();
  const EntryKind existing = KindIn(into, entry.name());
  const ZRTStatus cleared = ClearForCopy(copy, existing != EntryKind::kMissing, entry.destination(),
                                         [&] { return RemoveAllIn(copy, into, entry.name()); });
  if (cleared != ZRT_STATUS_SUCCESS) return cleared;
  if (existing == EntryKind::kLink) return UnableToCopyAt(copy, entry.destination());
  std::error_code error;
  if (!into.MakeFolder(entry.name(), 0777, error) && error != std::errc::file_exists) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix("CreateCompletePath"), copy.tag, "Exception occurred:",
                      ToBoost(error).message());
    return UnableToCopyAt(copy, entry.destination());
  }
  if (!into.OpenFolder(entry.name(), made, error)) return UnableToCopyAt(copy, entry.destination());
  return ZRT_STATUS_SUCCESS;
}

// One entry found inside the source tree, taken as it is (links not followed).
ZRTStatus CopyBelow(const TreeCopy& copy, const CopyEntry& entry, HeldFolder& made) {
  using Platform::TreeWalk::EntryType;
  try {
    if (IsSkipped(copy, entry.destination())) return ZRT_STATUS_SUCCESS;
    switch (entry.type()) {
      case EntryType::kLink:
        return CopyLink(copy, entry);
      case EntryType::kFolder:
        return CopyFolderBelow(copy, entry, made);
      case EntryType::kFile:
        return CopyFileBelow(copy, entry);
      default:  // FIFOs, sockets and devices are not copied
        return ZRT_STATUS_SUCCESS;
    }
  } catch (const fs::filesystem_error& e) {
    LogCaught(copy.function, copy.tag, kErrorOccurred, e);
    return ZRT_STATUS_FAILED;
  }
}

// A part of the source tree the copy could not read, logged as the folder
// listing that failed.
ZRTStatus SourceUnreadable(const TreeCopy& copy, const Failure& failure) {
  LogCaught(copy.function, copy.tag, kErrorOccurred,
            WalkError("boost::filesystem::directory_iterator::construct", failure));
  return ZRT_STATUS_FAILED;
}

// The caller's folder `to` as the top of the copy: the caller's own
// destination may be a link, followed as it was named where the walk's rule allows.
// The source tree is walked with the copy, level by level, however deep.
// Every entry is tried; the result is the first failure, or success.
ZRTStatus CopyTreeTop(const TreeCopy& copy, const fs::path& from, const fs::path& to) {
  const ZRTStatus cleared = ClearForCopy(copy, OwnTypeOrMissing(to) != fs::file_not_found, to.string(),
                                         [&] { return FileSystemUtil::RemoveAll(to.string(), copy.tag); });
  if (cleared != ZRT_STATUS_SUCCESS) return cleared;
  HeldFolder target;
  int created = 0;
  if (!CreateChain(to, copy.tag, target, created)) return UnableToCopyAt(copy, to.string());
  ZRTStatus first = ZRT_STATUS_SUCCESS;
  const auto record = [&first](ZRTStatus result) {
    if (first == ZRT_STATUS_SUCCESS) first = result;
  };
  Failure failure;
  if (!Platform::TreeWalk::CopyWalk(
          from.native(), std::move(target),
          [&](const CopyEntry& entry, HeldFolder& made) { record(CopyBelow(copy, entry, made)); },
          [&](const Failure& missed) { record(SourceUnreadable(copy, missed)); }, failure)) {
    record(SourceUnreadable(copy, failure));
  }
  return first;
}

// The caller's source and destination, links followed as the caller named them.
ZRTStatus CopyTop(const TreeCopy& copy, const std::string& source, const std::string& destination) {
  try {
    const fs::path from = ToPath(source);
    const fs::path to = ToPath(destination);
    if (IsSkipped(copy, to.string())) return ZRT_STATUS_SUCCESS;
    if (!FileSystemUtil::IsFileExists(source, copy.tag)) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(copy.function), copy.tag, "Source path:", source, "doesn't exist");
      return ZRT_STATUS_FILE_NOT_FOUND;
    }
    if (FileSystemUtil::IsEquivalent(source, destination, copy.tag)) {
      LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(copy.function), copy.tag,
                        "Ignoring copy operation as both source and destination paths are same:", source);
      return ZRT_STATUS_SUCCESS;
    }
    const bool sourceIsFolder = FileSystemUtil::IsDirectory(source, copy.tag);
    // A copy into its own tree would never end; replacing a folder that holds
    // the source would delete the source.
    if (sourceIsFolder && LiesWithin(to, from)) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(copy.function), copy.tag, "Can't perform copy as destination path:",
                        destination, "lies inside source path:", source);
      return ZRT_STATUS_FAILED;
    }
    if (OwnTypeOrMissing(to) != fs::file_not_found && LiesWithin(from, to)) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(copy.function), copy.tag, "Can't perform copy as source path:",
                        source, "lies inside destination path:", destination);
      return ZRT_STATUS_FAILED;
    }
    if (sourceIsFolder) return CopyTreeTop(copy, from, to);
    if (!FileSystemUtil::IsRegularFile(source, copy.tag)) return ZRT_STATUS_SUCCESS;
    return CopyRegularFile(copy, from, to);
  } catch (const fs::filesystem_error& e) {
    LogCaught(copy.function, copy.tag, kErrorOccurred, e);
    return ZRT_STATUS_FAILED;
  } catch (const std::bad_alloc& e) {
    // Memory the walk held is free again; a line that still cannot be made
    // is lost, the result stands.
    try {
      LogCaught(copy.function, copy.tag, kErrorOccurred, e);
    } catch (const std::bad_alloc&) {
    }
    return ZRT_STATUS_FAILED;
  }
}

// The folders above `destination` that do not exist yet, created; how many
// were made, so a failed move can remove exactly these and no folder that was
// there before.
int CreateMissingParents(const fs::path& destination, const std::string& tag) {
  const fs::path parent = destination.parent_path();
  if (parent.empty() || FileSystemUtil::IsDirectory(parent, tag)) return 0;
  HeldFolder folder;
  int created = 0;
  // A chain that cannot be made shows as the move's own failure.
  static_cast<void>(CreateChain(parent, tag, folder, created));
  return created;
}

// Removes the `created` folders CreateMissingParents made, nearest first, each
// in the folder that holds it and only while it is an empty folder.
void RemoveCreatedParents(const fs::path& destination, int created) {
  fs::path at = destination.parent_path();
  for (int removed = 0; removed < created && !at.empty(); ++removed, at = at.parent_path()) {
    HeldFolder folder;
    std::string name;
    std::error_code error;
    if (!folder.OpenParent(at.native(), name, error) || KindIn(folder, name) != EntryKind::kFolder ||
        !folder.Remove(name, error)) {
      return;
    }
  }
}

// The two ends of a move: the folders that hold them, each reached once and
// held, and the names in them.
struct MoveEnds {
  HeldFolder fromFolder;
  std::string fromName;
  HeldFolder toFolder;
  std::string toName;
  std::error_code error;  // why they could not be reached

  bool Reach(const fs::path& from, const fs::path& to) {
    return fromFolder.OpenParent(from.native(), fromName, error) && toFolder.OpenParent(to.native(), toName, error);
  }
};

// The fall-back of a move that rename could not do: the copy is staged beside
// the destination, the source removed, and only then the copy renamed over the
// destination, so a source that cannot be removed leaves the destination as
// it was.
ZRTStatus MoveByCopy(const std::string& source, const MoveEnds& ends, const std::string& tag) {
  const char* function = "RenameFilePath";
  if (!ends.fromFolder.valid() || !ends.toFolder.valid()) {
    LogCopyFailure(function, tag, ToBoost(ends.error));
    return ZRT_STATUS_FAILED;
  }
  const EntryKind kind = KindIn(ends.fromFolder, ends.fromName);
  if (kind != EntryKind::kFile && kind != EntryKind::kLink) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, "Input file is not identified as a regular file", source);
    return ZRT_STATUS_FAILED;
  }
  if (KindIn(ends.toFolder, ends.toName) == EntryKind::kFolder) {
    LogCopyFailure(function, tag, boost::system::error_code(EISDIR, boost::system::system_category()));
    return ZRT_STATUS_FAILED;
  }
  Platform::StagedEntry staged(ends.toFolder, ends.toName, kStagePattern);
  std::error_code error;
  bool copied = false;
  if (kind == EntryKind::kLink) {
    Platform::NoFollowFiles::LinkCopy link;
    copied = ends.fromFolder.ReadLinkForCopy(ends.fromName, link, error) && staged.MakeLink(link, error);
  } else {
    Platform::NoFollowFiles::Entry opened;
    const Platform::ScopedFd file =
        ends.fromFolder.OpenFile(ends.fromName, Platform::FileAccess::kRead, 0, error, &opened);
    copied = file.valid() && staged.CopyFrom(file.get(), opened.mode, error);
  }
  if (!copied) {
    LogCopyFailure(function, tag, ToBoost(error));
    return ZRT_STATUS_FAILED;
  }
  if (RemoveEntry(ends.fromFolder, ends.fromName, source, tag) != ZRT_STATUS_SUCCESS) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, "Unable to remove source file copy:", source,
                      ". Removing Destination Copy:", staged.path());
    return ZRT_STATUS_FAILED;  // the staged copy goes with `staged`
  }
  if (!staged.Commit(error)) {
    // The source is gone: its only copy must stay where it is.
    LogUtils::Logging(LOGLEVEL_ERROR, Prefix(function), tag, "Unable to move copy into place:", staged.path(),
                      "message:", ToBoost(error).message());
    staged.Keep();
    return ZRT_STATUS_FAILED;
  }
  return ZRT_STATUS_SUCCESS;
}

}  // namespace

// ---- Copy and merge -------------------------------------------------------------

ZRTStatus FileSystemUtil::CopyFolder(const std::string& source, const std::string& destination,
                                     const bool& overwrite, const std::string& tag) {
  return CopyTop({__func__, tag, false, overwrite, nullptr}, source, destination);
}

ZRTStatus FileSystemUtil::MergeFolder(const std::string& source, const std::string& destination,
                                      const std::vector<std::string>& skipPaths, const std::string& tag) {
  return CopyTop({__func__, tag, true, true, &skipPaths}, source, destination);
}

ZRTStatus FileSystemUtil::CopyFileToPath(const std::string& source, const std::string& destination,
                                         const bool& overwrite, const std::string& tag) {
  try {
    if (!IsFileExists(source, tag)) return ZRT_STATUS_FILE_NOT_FOUND;
    if (IsEquivalent(source, destination, tag)) return ZRT_STATUS_SUCCESS;
    if (!overwrite && OwnType(ToPath(destination)) != fs::file_not_found) return ZRT_STATUS_SUCCESS;
    if (!IsRegularFile(source, tag)) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Input file is not identified as a regular file",
                        source);
      return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
    }
    // Staged in the folder of the destination, held, and renamed into place
    // there: a failed copy leaves the destination as it was, and a link at the
    // destination is replaced, not written through.
    HeldFolder into;
    std::string name;
    std::error_code error;
    unsigned mode = 0;
    bool copied = into.OpenParent(ToPath(destination).native(), name, error);
    if (copied) {
      Platform::StagedEntry staged(into, name, kStagePattern);
      const Platform::ScopedFd file =
          Platform::OpenRegularFileForReading(ToPath(source).native(), Platform::FinalLink::kFollow, mode, error);
      copied = file.valid() && staged.CopyFrom(file.get(), mode, error) && staged.Commit(error);
    }
    if (!copied) {
      LogCopyFailure(__func__, tag, ToBoost(error));
      return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
    }
    return ZRT_STATUS_SUCCESS;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kErrorOccurred, e);
    return ZRT_STATUS_FAILED;
  }
}

bool FileSystemUtil::DoesPathExistsInList(const std::string& path, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return IsPathEquivalent(entry, path); });
}

// ---- Files from text --------------------------------------------------------------

ZRTStatus FileSystemUtil::CreateFileFromString(const std::string& folder, const std::string& fileName,
                                               const std::string& contents, const bool& /*append*/,
                                               const std::string& tag) {
  try {
    if (!IsFileExists(folder, tag) && !CreateFolder(folder, tag)) return ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER;
    const fs::path file = ToPath(folder) / ToPath(fileName);
    HeldFolder into;
    std::string name;
    std::error_code reached;
    bool openFailed = true;
    boost::system::error_code error;
    if (into.OpenParent(file.native(), name, reached)) {
      // The old entry goes first, a link included; the new file is then made
      // exclusively, so a link planted meanwhile is refused, never written
      // through.
      if (KindIn(into, name) != EntryKind::kMissing) static_cast<void>(RemoveEntry(into, name, file.string(), ""));
      if (WriteRegularFile(into, name, contents + "\n", WriteMode::kCreateNew, openFailed, error)) {
        return ZRT_STATUS_SUCCESS;
      }
    }
    if (openFailed) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix("CreateFileWithContentsAtPath"), tag, "Unable to open file:",
                        file.string());
      return ZRT_STATUS_FILE_OPEN_FAILED;
    }
    LogUtils::Logging(LOGLEVEL_WARN, Prefix("CreateFileWithContentsAtPath"), tag, "Unable to write file:",
                      file.string(), error.message());
    return ZRT_STATUS_FAILED;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kErrorOccurred, e);
    return ZRT_STATUS_FAILED;
  }
}

// ---- Listing ------------------------------------------------------------------------

ZRTStatus FileSystemUtil::GetFilesInFolder(const std::string& folder, std::vector<std::string>& files,
                                           const std::string& tag) {
  try {
    fs::recursive_directory_iterator entry(ToPath(folder));
    const fs::recursive_directory_iterator end;
    while (entry != end) {
      const std::string path = entry->path().string();
      if (IsRegularFile(path, tag)) files.push_back(path);
      boost::system::error_code error;
      entry.increment(error);
      if (error) {
        LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, kExceptionOccurred, error.message());
        return ZRT_STATUS_FAILED;
      }
    }
    return ZRT_STATUS_SUCCESS;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
    return ZRT_STATUS_FAILED;
  }
}

// ---- Rename -------------------------------------------------------------------------

ZRTStatus FileSystemUtil::RenameFilePath(const std::string& source, const std::string& destination,
                                         const std::string& tag) {
  if (!IsFileExists(source, tag)) return ZRT_STATUS_FILE_NOT_FOUND;
  const fs::path from = ToPath(source);
  const fs::path to = ToPath(destination);
  const int createdParents = CreateMissingParents(to, tag);
  MoveEnds ends;
  // A link keeps the link rule's answer wherever it is moved: it goes to the
  // user who could have placed it where it lies now.
  if (ends.Reach(from, to) && ends.fromFolder.GiveLinkToItsPlacer(ends.fromName, ends.error) &&
      ends.fromFolder.Rename(ends.fromName, ends.toFolder, ends.toName, ends.error)) {
    return ZRT_STATUS_SUCCESS;
  }
  const fs::filesystem_error failed("boost::filesystem::rename", from, to, ToBoost(ends.error));
  LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Exception occurred in Move Operation:",
                    boost::diagnostic_information(failed), ". Trying copy/delete operation. Error code:",
                    static_cast<unsigned int>(failed.code().value()));
  ZRTStatus result = ZRT_STATUS_FAILED;
  try {
    result = MoveByCopy(source, ends, tag);
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
  }
  if (result != ZRT_STATUS_SUCCESS) RemoveCreatedParents(to, createdParents);
  return result;
}

ZRTStatus FileSystemUtil::RenameFilePath(const std::string& source, const std::string& destination,
                                         std::vector<std::string>& processPaths, const std::string& tag) {
  const ZRTStatus result = RenameFilePath(source, destination, tag);
  if (result == ZRT_STATUS_SUCCESS) return result;
  const size_t known = processPaths.size();
  static_cast<void>(ProcessUtils::GetPathsOfProcessesUsingFileAtPath(source, processPaths, tag));
  // Only processes found now count, not entries the caller passed in.
  return processPaths.size() > known ? ProcessUtils::kStatusProcessesUseFile : result;
}

// ---- Clean-up -------------------------------------------------------------------------

void FileSystemUtil::RemoveDirectoryIfEmpty(const std::string& path, const std::string& tag) {
  try {
    fs::path current = ToPath(path);
    const fs::path root = current.root_path();
    for (;;) {
      const fs::path parent = current.parent_path();
      if (parent == root || !IsEmpty(parent, tag) || !Remove(parent, false, tag)) return;
      current = parent;
    }
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
  }
}

void FileSystemUtil::DeleteContentsOfDirectory(const fs::path& folder, const std::string& tag) {
  if (!IsFileExists(folder, "") || !IsDirectory(folder, "")) {
    LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), "Invalid directory:", folder.string());
    return;
  }
  Platform::TreeWalk::Failure failure;
  if (!Platform::TreeWalk::RemoveContents(folder.native(), failure)) {
    LogCaught(__func__, tag, kExceptionOccurred, WalkError("boost::filesystem::remove", failure));
  }
}

}  // namespace Quoventa::ZRTUtils
