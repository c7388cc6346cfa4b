// FileSystemUtil: the utility library's stateless file-system operations:
// queries, folder creation and removal; copy, merge and rename; permissions;
// temporary folders, path comparison and whole-file reading.
//
// Contract for the whole class: every operation turns the file-system errors
// of the calls it makes into its result (false, or a failure status) and one
// Warn line on the utility log channel, "[ Name ]  tag Exception occurred:
// <diagnostic text>"; no boost::filesystem::filesystem_error reaches a caller
// unless an operation says so. Out-parameters are written only as each
// operation describes. `tag` (last argument) only labels log lines.
//
// Path forms: the queries, creation and removal operations exist for
// std::string (UTF-8), std::wstring and boost::filesystem::path, with one
// behaviour. A wide path is converted to UTF-8 strictly: one that holds no
// valid Unicode (a lone surrogate, a value above U+10FFFF) fails the operation
// with a Warn line. A string literal argument means the std::string form.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace Quoventa::ZRTUtils {

class FileSystemUtil {
 public:
  FileSystemUtil() = delete;

  // ---- Queries --------------------------------------------------------------

  // True when an entry exists at `path` (links followed): a file, folder,
  // device, FIFO, socket. A missing entry, a missing parent and a dangling
  // link give false without a line; other failures (no search right on a
  // parent, a loop of links) give false with a Warn line.
  static bool IsFileExists(const std::string& path, const std::string& tag = std::string());
  static bool IsFileExists(const std::wstring& path, const std::string& tag = std::string());
  static bool IsFileExists(const boost::filesystem::path& path, const std::string& tag = std::string());
  static bool IsFileExists(const char* path, const std::string& tag = std::string()) {
    return IsFileExists(std::string(path), tag);
  }

  // True when `path` is a folder (a link to a folder counts). Missing: false, no line.
  static bool IsDirectory(const std::string& path, const std::string& tag = std::string());
  static bool IsDirectory(const std::wstring& path, const std::string& tag = std::string());
  static bool IsDirectory(const boost::filesystem::path& path, const std::string& tag = std::string());
  static bool IsDirectory(const char* path, const std::string& tag = std::string()) {
    return IsDirectory(std::string(path), tag);
  }

  // True when `path` is a regular file (a link to one counts). Missing: false, no line.
  static bool IsRegularFile(const std::string& path, const std::string& tag = std::string());
  static bool IsRegularFile(const std::wstring& path, const std::string& tag = std::string());
  static bool IsRegularFile(const boost::filesystem::path& path, const std::string& tag = std::string());
  static bool IsRegularFile(const char* path, const std::string& tag = std::string()) {
    return IsRegularFile(std::string(path), tag);
  }

  // True when both paths name the same existing entry (links followed). One
  // missing: false without a line; both missing: false with a Warn line.
  static bool IsEquivalent(const std::string& first, const std::string& second,
                           const std::string& tag = std::string());
  static bool IsEquivalent(const std::wstring& first, const std::wstring& second,
                           const std::string& tag = std::string());
  static bool IsEquivalent(const boost::filesystem::path& first, const boost::filesystem::path& second,
                           const std::string& tag = std::string());
  static bool IsEquivalent(const char* first, const char* second, const std::string& tag = std::string()) {
    return IsEquivalent(std::string(first), std::string(second), tag);
  }

  // True for a folder without entries and for any other entry of size zero
  // (links followed). A missing entry is an error: false with a Warn line.
  static bool IsEmpty(const std::string& path, const std::string& tag = std::string());
  static bool IsEmpty(const std::wstring& path, const std::string& tag = std::string());
  static bool IsEmpty(const boost::filesystem::path& path, const std::string& tag = std::string());
  static bool IsEmpty(const char* path, const std::string& tag = std::string()) {
    return IsEmpty(std::string(path), tag);
  }

  // ---- Folder creation ------------------------------------------------------

  // Creates exactly one folder (its parent must exist) and sets its mode to
  // exactly 0777. True only when the folder was newly made; an existing
  // folder gives false without a line and keeps its mode.
  static bool CreateFolder(const std::string& path, const std::string& tag = std::string());
  static bool CreateFolder(const std::wstring& path, const std::string& tag = std::string());
  static bool CreateFolder(const boost::filesystem::path& path, const std::string& tag = std::string());
  static bool CreateFolder(const char* path, const std::string& tag = std::string()) {
    return CreateFolder(std::string(path), tag);
  }

  // Creates every missing folder of the chain, parents first, with the
  // default mode under the file-creation mask. True when the chain is there
  // afterwards; on failure one Warn line "Exception occurred: <message>" and
  // false (folders made before the failure stay).
  static bool CreateCompletePath(const boost::filesystem::path& path, const std::string& tag = std::string());

  // ---- Removal --------------------------------------------------------------

  // Removes the entry and, for a folder, everything under it; links are
  // removed, not followed. True when at least one entry was removed; false
  // without a line when nothing was there; false with a Warn line when a
  // removal failed (entries removed before it stay removed).
  static bool RemoveAll(const std::string& path, const std::string& tag = std::string());
  static bool RemoveAll(const std::wstring& path, const std::string& tag = std::string());
  static bool RemoveAll(const boost::filesystem::path& path, const std::string& tag = std::string());
  static bool RemoveAll(const char* path, const std::string& tag = std::string()) {
    return RemoveAll(std::string(path), tag);
  }

  // As above, reporting through `error` instead of a line: true when entries
  // were removed and nothing failed, with `error` set to the system's text for
  // success; false with `error` set to the failure's text when a removal
  // failed; false with `error` unchanged when nothing was there.
  static bool RemoveAll(const std::string& path, std::string& error, const std::string& tag);
  static bool RemoveAll(const std::wstring& path, std::string& error, const std::string& tag);
  static bool RemoveAll(const boost::filesystem::path& path, std::string& error, const std::string& tag);
  static bool RemoveAll(const char* path, std::string& error, const std::string& tag) {
    return RemoveAll(std::string(path), error, tag);
  }

  // Removes one entry: a file, a link (never its target, also a dangling
  // one) or an empty folder. No mode is changed, whatever `makeWritable`
  // says: removing an entry takes the right to write the folder that holds
  // it, never a write bit on the entry itself, and one given first would stay
  // on an entry whose removal fails (or that another name keeps).
  // ZRT_STATUS_SUCCESS when the entry is gone, also when nothing was there
  // (with a Warn line "Path to remove does not exist"); ZRT_STATUS_FAILED with
  // a Warn line when it could not be removed.
  static ZRTStatus RemoveWithStatus(const std::string& path, const bool& makeWritable,
                                    const std::string& tag = std::string());
  static ZRTStatus RemoveWithStatus(const std::wstring& path, const bool& makeWritable,
                                    const std::string& tag = std::string());
  static ZRTStatus RemoveWithStatus(const boost::filesystem::path& path, const bool& makeWritable,
                                    const std::string& tag = std::string());
  static ZRTStatus RemoveWithStatus(const char* path, const bool& makeWritable,
                                    const std::string& tag = std::string()) {
    return RemoveWithStatus(std::string(path), makeWritable, tag);
  }

  // RemoveWithStatus(...) == ZRT_STATUS_SUCCESS.
  static bool Remove(const std::string& path, const bool& makeWritable, const std::string& tag = std::string());
  static bool Remove(const std::wstring& path, const bool& makeWritable, const std::string& tag = std::string());
  static bool Remove(const boost::filesystem::path& path, const bool& makeWritable,
                     const std::string& tag = std::string());
  static bool Remove(const char* path, const bool& makeWritable, const std::string& tag = std::string()) {
    return Remove(std::string(path), makeWritable, tag);
  }

  // ---- Copy, merge, rename and removal of trees -----------------------------

  // Copies a file or a folder tree. ZRT_STATUS_SUCCESS, ZRT_STATUS_FAILED,
  // ZRT_STATUS_FILE_NOT_FOUND (no source), ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER
  // or ZRT_STATUS_PATH_ALREADY_EXISTS (a destination folder without `overwrite`).
  static ZRTStatus CopyFolder(const std::string& source, const std::string& destination,
                              const bool& overwrite, const std::string& tag = std::string());

  // Copies one regular file. ZRT_STATUS_SUCCESS (also when nothing needed
  // copying), ZRT_STATUS_FAILED, ZRT_STATUS_FILE_NOT_FOUND or
  // ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER.
  static ZRTStatus CopyFileToPath(const std::string& source, const std::string& destination,
                                  const bool& overwrite, const std::string& tag = std::string());

  // Copies the source tree into `destination`, overwriting files of the same
  // name and skipping every destination path equivalent to one of `skipPaths`.
  static ZRTStatus MergeFolder(const std::string& source, const std::string& destination,
                               const std::vector<std::string>& skipPaths,
                               const std::string& tag = std::string());

  // True when some entry of `list` is IsPathEquivalent to `path`.
  static bool DoesPathExistsInList(const std::string& path, const std::vector<std::string>& list);

  // Writes `contents` and a newline to folder/fileName, replacing the file.
  // ZRT_STATUS_SUCCESS, ZRT_STATUS_FAILED, ZRT_STATUS_CAN_NOT_CREATE_FILE_OR_FOLDER
  // or ZRT_STATUS_FILE_OPEN_FAILED.
  static ZRTStatus CreateFileFromString(const std::string& folder, const std::string& fileName,
                                        const std::string& contents, const bool& append,
                                        const std::string& tag = std::string());

  // Writes `contents` and a newline to `path` (appending when `append`).
  // ZRT_STATUS_SUCCESS; ZRT_STATUS_FILE_OPEN_FAILED when it cannot be opened,
  // also when a link, FIFO or folder stands at `path` (never written through);
  // ZRT_STATUS_FAILED when the write or the close fails.
  static ZRTStatus CreateFileWithContentsAtPath(const std::string& path, const std::string& contents,
                                                const bool& append, const std::string& tag = std::string());

  // Appends the path of every regular file below `folder` to `files`.
  // ZRT_STATUS_SUCCESS or ZRT_STATUS_FAILED.
  static ZRTStatus GetFilesInFolder(const std::string& folder, std::vector<std::string>& files,
                                    const std::string& tag = std::string());

  // Moves `source` to `destination` (copy and delete when a rename cannot).
  // ZRT_STATUS_SUCCESS, ZRT_STATUS_FAILED or ZRT_STATUS_FILE_NOT_FOUND.
  static ZRTStatus RenameFilePath(const std::string& source, const std::string& destination,
                                  const std::string& tag = std::string());

  // As above; after a failure the executables of the processes that hold
  // `source` open are appended to `processPaths`, and when this call found
  // any the result is the bare code 28.
  static ZRTStatus RenameFilePath(const std::string& source, const std::string& destination,
                                  std::vector<std::string>& processPaths,
                                  const std::string& tag = std::string());

  // Removes the empty folders above `path`, nearest first, up to the root.
  // No mode is changed: a folder that gains an entry meanwhile stays as it was.
  static void RemoveDirectoryIfEmpty(const std::string& path, const std::string& tag = std::string());

  // Removes the files, links and folder trees inside `folder`; the folder stays.
  static void DeleteContentsOfDirectory(const boost::filesystem::path& folder,
                                        const std::string& tag = std::string());

  // ---- Permissions ----------------------------------------------------------

  // The 13 octal masks 0777, 0200, 0400, 0100, 0700, 020, 040, 010, 070, 02,
  // 04, 01, 07, each true when all its bits are set in the entry's mode. Empty
  // when the entry is missing or on error.
  static std::unordered_map<int, bool> GetPermissionsForFile(const std::string& path,
                                                             const std::string& tag = std::string());

  // Sets `path` and everything below it to exactly 0777.
  // ZRT_STATUS_SUCCESS or ZRT_STATUS_FILE_NOT_FOUND (any error).
  static ZRTStatus SetUserPermission(const std::string& path, const std::string& tag = std::string());

  // Adds 0755 to folders and 0644 to other entries: to everything below a
  // folder when `recursive`, else to `path` alone. ZRT_STATUS_SUCCESS or ZRT_STATUS_FAILED.
  static ZRTStatus SetUserReadWritePermissions(const std::string& path, const bool& recursive,
                                               const std::string& tag = std::string());

  // Adds 0755 to a folder, 0644 to anything else. ZRT_STATUS_SUCCESS or ZRT_STATUS_FAILED.
  static ZRTStatus SetUserReadWritePermissionsHelper(const boost::filesystem::path& path,
                                                     const std::string& tag = std::string());

  // Adds 0666 to an existing entry. ZRT_STATUS_SUCCESS or ZRT_STATUS_FAILED.
  static ZRTStatus SetFileReadWritePermissionsForAll(const std::string& path,
                                                     const std::string& tag = std::string());

  // Adds 0755 to folders and 0666 to other entries below `path`, then 0755
  // to `path`. ZRT_STATUS_SUCCESS or ZRT_STATUS_FAILED.
  static ZRTStatus SetPathReadWritePermissionsForAll(const std::string& path,
                                                     const std::string& tag = std::string());

  // Creates a missing folder (mode 0777), or validates an existing one with
  // ValidateR_W_EFolderPermissions. True when the folder is usable.
  static bool CreateOrValidateFolderPermissions(const boost::filesystem::path& folder,
                                                const std::string& tag = std::string());

  // True when `folder` itself (not a link) is a folder that this process's
  // user owns and whose owner bits 0700 are all set.
  static bool ValidateR_W_EFolderPermissions(const boost::filesystem::path& folder,
                                             const std::string& tag = std::string());

  // CreateCompletePath, then SetUserPermission. `path` is not changed.
  // ZRT_STATUS_SUCCESS, ZRT_STATUS_FAILED or ZRT_STATUS_FILE_NOT_FOUND.
  static ZRTStatus CreateAndSetUserPermissionForDir(std::string& path);

  // ---- Temporary folders, path comparison, file contents --------------------

  // Makes a usable download folder under the system's temporary folder into
  // `folder` (named by the sanitized `suffix`, else a random name; a suffix
  // that sanitizes to "", "." or ".." also gets a random name). The folder must
  // be ours and not a link. The shared "jorv_download_dest" and the returned
  // folder carry the sticky bit (new ones 01777), so no other user can rename
  // or replace what we put there. The second argument has no effect.
  // Temporary-folder errors reach the caller.
  static bool CreateJORVTempDirectory(boost::filesystem::path& folder, const std::string& unused,
                                      const std::string& suffix, const std::string& tag = std::string());

  // The system's temporary folder; both arguments are ignored.
  static boost::filesystem::path GetJorvTempDir(const std::vector<boost::filesystem::path>& candidates,
                                                const std::string& tag = std::string());

  // True when two absolute paths name the same entry, or, when they cannot
  // both be found, when their texts are equal ignoring ASCII letter case.
  static bool IsPathEquivalent(const std::string& first, const std::string& second);

  // True when `child` is `parent` or lies under it, compared element by element.
  // WARNING: textual only ("..", links and case are not resolved); never base a
  // trust or deletion decision on it.
  static bool IsSubDirectory(const boost::filesystem::path& child, const boost::filesystem::path& parent,
                             const std::string& tag = std::string());

  // The whole regular file as text into `content`, read without following a
  // final link and up to 16 MiB. ZRT_STATUS_SUCCESS, ZRT_STATUS_FAILED (not a
  // regular file, too large or unreadable; a Warn line) or
  // ZRT_STATUS_FILE_NOT_FOUND (content unchanged).
  static ZRTStatus LoadContentOfFileAtPath(const std::string& path, std::string& content,
                                           const std::string& tag = std::string());

  // At most `maxBytes` bytes of the regular file into `bytes`; a final link is
  // followed, but only to a regular file. ZRT_STATUS_SUCCESS, ZRT_STATUS_FAILED
  // (an empty file, a FIFO, device or folder; bytes empty, or zero-filled after
  // a short read) or ZRT_STATUS_FILE_NOT_FOUND (bytes unchanged).
  static ZRTStatus LoadContentOfFileAtPath(const std::string& path, const unsigned long& maxBytes,
                                           std::vector<char>& bytes, const std::string& tag = std::string());

  // Sets `modified` when the file's status changed more than 2 s after its
  // contents. Always ZRT_STATUS_SUCCESS.
  static ZRTStatus IsFileModified(std::string path, bool& modified, const std::string& tag = std::string());
};

}  // namespace Quoventa::ZRTUtils
