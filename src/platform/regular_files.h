// Reading regular files at paths anyone may have prepared: a FIFO, a device, a
// folder or a file beyond the reader's limit fails at once instead of blocking
// the reader or flooding its memory, and the path is walked by the no-follow
// walk (no_follow_files.h): a link that another user could have put or moved
// where it lies is never followed, so it cannot make root read (or copy out)
// a file that user may not read.
//
// Each function returns true on success; on failure it returns false, sets
// `error` (an errno value as std::error_code: ENOENT or ENOTDIR for nothing at
// the path, EINVAL for anything but a regular file, ELOOP for a refused final
// link, EPERM for a link the walk may not follow, EFBIG for a file beyond the
// limit) and leaves its output unchanged, except where a function says
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/scoped_fd.h"

struct stat;

namespace Quoventa::Platform {

// The limit of the readers of whole documents (JSON, XML, property lists,
// strings files): the system's own are a few kilobytes, so a larger file is
// refused rather than read into memory.
inline constexpr std::size_t kMaxDocumentBytes = 16u * 1024u * 1024u;

// What a reader does with a symbolic link as the last component of its path.
// Links earlier in the path are followed by the walk's rule.
enum class FinalLink {
  kFollow,  // read what it points at, by the walk's rule, which must be a regular file as well
  kRefuse,  // fail with ELOOP
};

// The whole regular file at `path` into `content`. A file larger than `limit`
// fails with EFBIG, also one that grows past it while it is read.
[[nodiscard]] bool ReadRegularFile(const std::string& path, std::size_t limit, FinalLink link,
                                   std::string& content, std::error_code& error);

// The same for a regular file already open at `fd`, read from its start: a
// file reached relative to a held folder (held_folder.h).
[[nodiscard]] bool ReadOpenRegularFile(int fd, std::size_t limit, std::string& content,
                                       std::error_code& error);

// The bytes from `offset` of the regular file at `path`, at most `count` of
// them and never past the size the file had when it was opened: `bytes` gets
// min(count, size - offset) bytes, read where they lie, so only what is
// returned is ever held in memory. A file that ends at or before `offset`
// fails with ENODATA. WARNING: when reading fails part-way (a read error, or
// ENODATA for a file that shrank meanwhile), `bytes` keeps its full length,
// with zeros after what arrived.
//
// Example: a 100-byte file, offset 90, count 50 ⇒ true, 10 bytes.
[[nodiscard]] bool ReadRegularFileRange(const std::string& path, std::uint64_t offset,
                                        std::size_t count, FinalLink link, std::vector<char>& bytes,
                                        std::error_code& error);

// The regular file at `path`, opened for reading without blocking on a FIFO;
// `mode` gets its permission bits. An invalid descriptor on failure.
[[nodiscard]] ScopedFd OpenRegularFileForReading(const std::string& path, FinalLink link,
                                                 unsigned& mode, std::error_code& error);

// The regular file `name` of the folder open at `folder`, opened with `flags`
// (an access mode and O_CREAT, O_EXCL, O_APPEND as wanted; O_NOFOLLOW,
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC are always added) and, when created,
// `create_mode`: a link there gives ELOOP, anything but a regular file EINVAL,
// and a FIFO never blocks the open. `info` gets the status of what was opened.
// The one way the platform layer opens a file by its name in a folder it holds.
[[nodiscard]] ScopedFd OpenRegularFileAt(int folder, const std::string& name, int flags,
                                         unsigned create_mode, struct stat& info,
                                         std::error_code& error);

// Whether the entry at `path` (links followed) can be opened for reading,
// without blocking on a FIFO and without reading anything.
[[nodiscard]] bool CanOpenForReading(const std::string& path);

}  // namespace Quoventa::Platform
