// The process table read from /proc.
#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/property_list.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform::ProcessTable {

namespace {

constexpr char kDeletedMark[] = " (deleted)";

// Lets a unique_ptr own a DIR, so every return path closes the directory stream.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using ScopedDir = std::unique_ptr<DIR, DirCloser>;

// A /proc entry name that is a process id: decimal digits only, above 0.
bool ParsePid(const char* name, int& pid) {
  const char* end = name + std::strlen(name);
  // The digit check comes first because from_chars would accept a leading '-', and it turns away
  // names such as "self".
  if (name == end || !std::all_of(name, end, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int value = 0;
  const auto [ptr, ec] = std::from_chars(name, end, value);
  // from_chars reports overflow for over-long digit runs, and the value check turns away "0" and
  // "000".
  if (ec != std::errc() || ptr != end || value <= 0) return false;
  pid = value;
  return true;
}

std::string ProcPath(int pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The target of a symbolic link, of any length /proc hands out.
bool ReadLink(const std::string& link, std::string& target) {
  // readlink neither terminates nor reports truncation. A result that fills the whole buffer may
  // be cut off, so the buffer doubles from 256 bytes, to at most 131072 in the tenth round, before
  // giving up.
  std::vector<char> buffer(256);
  for (int round = 0; round < 10; ++round) {
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
  return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether one process runs `want`, has it as its working folder or holds it
// open. A process that ended, or that the caller may not inspect, holds nothing.
bool ProcessHolds(int pid, const struct stat& want) {
  // An empty leaf yields "/proc/<pid>/". The exe, cwd and fd lookups below all go through this one
  // directory descriptor instead of rebuilding paths.
  ScopedFd proc(RetryOnEintr(
      [&] { return open(ProcPath(pid, "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (proc.get() < 0) return false;
  struct stat st {};
  for (const char* link : {"exe", "cwd"}) {
    // With flags 0, fstatat follows the link, so st describes the target file, which is compared
    // by device and inode.
    if (fstatat(proc.get(), link, &st, 0) == 0 && SameFile(st, want)) return true;
  }
  ScopedFd fd_dir_fd(
      RetryOnEintr([&] { return openat(proc.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd_dir_fd.get() < 0) return false;
  ScopedDir fd_dir(fdopendir(fd_dir_fd.get()));
  if (!fd_dir) return false;
  // On success fdopendir owns the descriptor and closedir will close it, so ScopedFd must let go
  // to avoid a second close. On failure ScopedFd still closes it.
  fd_dir_fd.release();
  while (const dirent* entry = readdir(fd_dir.get())) {
    // Skips "." and "..".
    if (entry->d_name[0] == '.') continue;
    if (fstatat(dirfd(fd_dir.get()), entry->d_name, &st, 0) == 0 && SameFile(st, want)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ListProcessIds(std::vector<int>& pids, std::string& error) {
  ScopedDir proc(opendir("/proc"));
  if (!proc) {
    error = ErrnoMessage("opendir /proc", errno);
    return false;
  }
  std::vector<int> found;
  for (;;) {
    // readdir returns null both at the end and on error, and only a reset errno tells the two
    // apart.
    errno = 0;
    const dirent* entry = readdir(proc.get());
    if (entry == nullptr) {
      if (errno != 0) {
        error = ErrnoMessage("readdir /proc", errno);
        return false;
      }
      break;
    }
    int pid = 0;
    if (ParsePid(entry->d_name, pid)) found.push_back(pid);
  }
  // readdir order is unspecified, so the ids are sorted to give the ascending order callers rely
  // on.
  std::sort(found.begin(), found.end());
  pids = std::move(found);
  return true;
}

bool EffectiveUserId(int pid, unsigned int& uid) {
  if (pid <= 0) return false;
  std::ifstream status(ProcPath(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    // A prefix test: rfind starting at position 0 matches only at the start of the line.
    if (line.rfind("Uid:", 0) != 0) continue;
    // "Uid:" real effective saved file-system
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    unsigned long effective = 0;
    // The effective id is the second number, so a line with fewer than two numbers fails.
    if (!(fields >> real >> effective)) return false;
    uid = static_cast<unsigned int>(effective);
    return true;
  }
  return false;
}

bool ExecutablePath(int pid, std::string& path) {
  if (pid <= 0) return false;
  std::string target;
  if (!ReadLink(ProcPath(pid, "exe"), target) || target.empty() || target.front() != '/') {
    return false;
  }
  // The kernel marks a file removed since the start by appending " (deleted)",
  // but a file may also be named so. The mark is the kernel's only when the
  // name as read does not lead to the very file the process runs.
  const size_t mark = sizeof(kDeletedMark) - 1;
  // Example: for "/opt/app (deleted)" (18 characters) the mark is 10 characters long, so the
  // comparison starts at offset 8.
  if (target.size() > mark && target.compare(target.size() - mark, mark, kDeletedMark) == 0) {
    struct stat running {};
    struct stat named {};
    const bool same = stat(ProcPath(pid, "exe").c_str(), &running) == 0 &&
                      stat(target.c_str(), &named) == 0 && SameFile(running, named);
    // Stripped only when the name as read does not lead to the running file. A missing file also
    // counts as not the same.
    if (!same) target.resize(target.size() - mark);
  }
  path = std::move(target);
  return true;
}

bool ProcessesHoldingFile(const std::string& path, std::vector<int>& pids, std::string& error) {
  struct stat want {};
  if (stat(path.c_str(), &want) != 0) {
    error = ErrnoMessage("stat " + path, errno);
    return false;
  }
  std::vector<int> all;
  // The ids arrive sorted, so appending in table order keeps the new ids ascending. Existing
  // entries of pids are kept.
  if (!ListProcessIds(all, error)) return false;
  for (const int pid : all) {
    if (ProcessHolds(pid, want)) pids.push_back(pid);
  }
  return true;
}

bool BundleIdentifier(int pid, std::string& bundle_id) {
  std::string executable;
  if (!ExecutablePath(pid, executable)) return false;
  const boost::filesystem::path macos = boost::filesystem::path(executable).parent_path();
  const boost::filesystem::path contents = macos.parent_path();
  // Example: "/Applications/Foo.app/Contents/MacOS/Foo" gives macos ".../Contents/MacOS", contents
  // ".../Foo.app/Contents" and bundle_name "Foo.app".
  const std::string bundle_name = contents.parent_path().filename().string();
  constexpr char kAppSuffix[] = ".app";
  const size_t suffix = sizeof(kAppSuffix) - 1;
  // The size test needs more than ".app" itself, so a folder named just ".app" is turned away.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle_name.size() <= suffix ||
      bundle_name.compare(bundle_name.size() - suffix, suffix, kAppSuffix) != 0) {
    return false;
  }
  return ReadPlistString((contents / "Info.plist").string(), "CFBundleIdentifier", bundle_id) ==
         PlistStatus::kOk;
}

}  // namespace Quoventa::Platform::ProcessTable
