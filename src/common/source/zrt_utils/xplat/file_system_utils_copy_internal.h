// Internals shared by the copy, permission and temporary-folder operations of
// FileSystemUtil: log-line helpers, name sanitizing, and the steps taken in
// held folders (files written, chains of folders made, entries removed) that
// the portable code must not do by name. Not part of the library's interface.
#pragma once

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/file_status.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "common/source/zrt_utils/xplat/zrt_status.h"
#include "platform/held_folder.h"
#include "platform/tree_walk.h"

namespace Quoventa::ZRTUtils::FileSystemInternal {

// ---- Log lines ----------------------------------------------------------------

// "[ function ] ", the prefix of every line a function writes.
std::string Prefix(const char* function);

// One Warn line: `piece` ("Error occurred:" or "Exception occurred:") and the
// exception's diagnostic text.
void LogCaught(const char* function, const std::string& tag, const char* piece,
               const std::exception& error);

// The failure of a tree walk as the error Boost.Filesystem's `operation` would
// have thrown for it.
boost::filesystem::filesystem_error WalkError(const char* operation, const Platform::TreeWalk::Failure& failure);

// The path of UTF-8 text `text`.
boost::filesystem::path ToPath(const std::string& text);

// ---- Names ----------------------------------------------------------------------

// `text` with every character removed that is not an ASCII letter or digit,
// "-", "_" or ".". Example: "build 1.2/x" ⇒ "build1.2x".
std::string SanitizedName(const std::string& text);

// False for the names that would not add a folder of their own below their
// parent: "", "." and "..".
bool IsUsableName(const std::string& name);

// ---- Entries, not followed through a final link ----------------------------------

struct EntryInfo {
  boost::filesystem::file_type type = boost::filesystem::status_error;
  unsigned mode = 0;         // permission bits, 07777
  bool ownedByUs = false;    // the owner is this process's effective user
  long long changeTime = 0;  // whole seconds of the status change
  long long modifyTime = 0;  // whole seconds of the last content change
};

// What lies at `path`: the entry itself when `followLink` is false, else what
// a final link points at. A missing entry gives false with the error ENOENT.
[[nodiscard]] bool Inspect(const boost::filesystem::path& path, bool followLink, EntryInfo& info,
                           boost::system::error_code& error);

// The limit of the text reader: larger files are refused, so a huge or endless
// file cannot exhaust the process.
inline constexpr std::size_t kMaxTextFileBytes = 16u * 1024u * 1024u;

enum class WriteMode {
  kCreateNew,  // fails with EEXIST when anything is at the path
  kTruncate,   // an existing regular file is emptied first
  kAppend,     // written after the existing contents
};

// Writes `data` to the regular file `name` in the held folder `folder`,
// creating it (mode 0666 less the umask) when missing. A link there is
// refused (ELOOP), so is anything but a regular file (EINVAL) and a file with
// more than one name (EMLINK); a failed write or close is an error.
// `openFailed` tells whether the failure came before the file was open.
[[nodiscard]] bool WriteRegularFile(const Platform::HeldFolder& folder, const std::string& name,
                                    const std::string& data, WriteMode mode, bool& openFailed,
                                    boost::system::error_code& error);

// ---- Held folders ------------------------------------------------------------------

// `error` as Boost.Filesystem reports errors.
boost::system::error_code ToBoost(const std::error_code& error);

// The folder `path`, made with every missing folder above it (see
// CreateCompletePath) and held in `folder`; `created` counts the folders made.
// On failure one Warn line as CreateCompletePath writes it, and false.
[[nodiscard]] bool CreateChain(const boost::filesystem::path& path, const std::string& tag,
                               Platform::HeldFolder& folder, int& created);

// CreateFolder, with the folder it made held in `made`.
[[nodiscard]] bool MakeFolder(const boost::filesystem::path& folder, const std::string& tag,
                              Platform::HeldFolder& made);

// RemoveWithStatus for the entry `name` of the held folder `folder`; `path`
// names it in log lines.
ZRTStatus RemoveEntry(const Platform::HeldFolder& folder, const std::string& name,
                      const std::string& path, const std::string& tag);

// CreateOrValidateFolderPermissions, with the folder it made or accepted held
// in `held`, so a later change acts on exactly that folder.
[[nodiscard]] bool CreateOrValidateFolder(const boost::filesystem::path& folder,
                                          const std::string& tag, Platform::HeldFolder& held);

// The hidden name of the copies staged beside their destination.
inline constexpr const char* kStagePattern = ".qv-stage-%%%%-%%%%-%%%%-%%%%";

}  // namespace Quoventa::ZRTUtils::FileSystemInternal
