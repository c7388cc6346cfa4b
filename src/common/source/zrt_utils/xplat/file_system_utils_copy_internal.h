// Internals shared by the copy, permission and temporary-folder operations of
// FileSystemUtil: log-line helpers, name sanitizing, and the descriptor-level
// steps (staged files, no-follow writes and inspection) that the portable code
// must not do by name. Not part of the library's interface.
#pragma once

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/file_status.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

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

// Writes `data` to the regular file `path`, creating it (mode 0666 less the
// umask) when missing. A link at `path` is refused (ELOOP) and so is anything
// but a regular file (EINVAL); a failed write or close is an error.
// `openFailed` tells whether the failure came before the file was open.
[[nodiscard]] bool WriteRegularFile(const boost::filesystem::path& path, const std::string& data,
                                    WriteMode mode, bool& openFailed, boost::system::error_code& error);

// A new entry made under a hidden name in the folder of `destination` and
// renamed over it by Commit, so `destination` changes in one step and is never
// written through when it is a link. Until Commit or Keep, the staged entry is
// removed when the object goes away.
class StagedEntry {
 public:
  explicit StagedEntry(boost::filesystem::path destination);
  ~StagedEntry();
  StagedEntry(const StagedEntry&) = delete;
  StagedEntry& operator=(const StagedEntry&) = delete;

  // A copy of the regular file `source` (a link to one followed) with its
  // permission bits 0777. A failed read, write or close is an error.
  [[nodiscard]] bool CopyFile(const boost::filesystem::path& source, boost::system::error_code& error);

  // A copy of what the open regular file `source` holds, with the permission
  // bits 0777 of `mode`.
  [[nodiscard]] bool CopyFrom(int source, unsigned mode, boost::system::error_code& error);

  // A link with the same target text as the link `source`.
  [[nodiscard]] bool CopyLink(const boost::filesystem::path& source, boost::system::error_code& error);

  // A link with the target text `target`.
  [[nodiscard]] bool MakeLink(const std::string& target, boost::system::error_code& error);

  // Renames the staged entry over the destination.
  [[nodiscard]] bool Commit(boost::system::error_code& error);

  // Leaves the staged entry in place (its data must not be lost).
  void Keep() { staged_.clear(); }

  const boost::filesystem::path& path() const { return staged_; }

 private:
  boost::filesystem::path destination_;
  boost::filesystem::path staged_;  // empty: nothing to clean up
};

}  // namespace Quoventa::ZRTUtils::FileSystemInternal
