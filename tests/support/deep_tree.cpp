/*
 * Builds and checks folder chains too deep for any whole path by holding one descriptor per level
 * and stepping down with openat. BuildChain and DiffFromChain walk the same shape: at each level
 * the files plus the sub-folder `name`, with the last level empty. DiffFromChain reports the first
 * level whose listing or file differs. RunWithinLimits and RunNearlyOutOfMemory both go through
 * RunLimited, which sets the limits inside the child of RunInChildWithin. RunLimited turns a
 * failed setup into kNoLimits and an escaping exception into kThrew.
 */
#include "support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/scoped_fd.h"
#include "support/child_process.h"

namespace QvTest {

using Quoventa::Platform::ScopedFd;

namespace {

ScopedFd OpenFolderAt(int parent, const std::string& name) {
  // O_NOFOLLOW with O_DIRECTORY refuses a symbolic link standing where a folder should be, so the
  // walk stays inside the chain.
  return ScopedFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in the folder open at `folder`, or nullopt when it cannot be read.
std::optional<std::set<std::string>> NamesIn(int folder) {
  // This works on a duplicate because closedir closes the descriptor given to fdopendir, while the
  // caller still needs `folder`.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
  if (dir == nullptr) {
    if (copy >= 0) ::close(copy);
    return std::nullopt;
  }
  std::set<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// What differs in the file `name` of `folder` from one BuildChain made.
std::string DiffFromFile(int folder, const std::string& name) {
  const ScopedFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return name + " is no file";
  if ((st.st_mode & 07777) != 0644) return name + " has mode " + std::to_string(st.st_mode & 07777);
  // One byte more than the name is read so extra content is caught. For name "a", a file holding
  // "ab" returns 2, not 1.
  std::string contents(name.size() + 1, '\0');
  const ssize_t got = ::read(file.get(), contents.data(), contents.size());
  if (got != static_cast<ssize_t>(name.size()) || contents.compare(0, name.size(), name) != 0) {
    return name + " holds something else";
  }
  return "";
}

// Runs `limited` (which sets the limits, false when it cannot) and then `body`
// in a forked copy.
std::optional<int> RunLimited(int timeoutMs, const std::function<bool()>& limited,
                              const std::function<int()>& body) {
  return RunInChildWithin(timeoutMs, [&] {
    // Limits are set only in the child, so the test process keeps its own.
    if (!limited()) return kNoLimits;
    try {
      return body();
    } catch (...) {
      // An exception escaping the child would otherwise unwind into the copied test framework.
      return kThrew;
    }
  });
}

// The address space this process uses now, in bytes; 0 when unknown.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  if (!(statm >> pages)) return 0;
  // The first field of statm is the total size in pages: 50000 pages of 4096 bytes give 204800000
  // bytes.
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Grows this thread's stack now, so the calls that follow need no more
// address space for it.
void GrowStack() {
  // Touching one byte per 4096-byte page of 256 KiB makes the kernel map that stack now; volatile
  // keeps the writes from being dropped.
  volatile char area[256 * 1024];
  for (size_t i = 0; i < sizeof area; i += 4096) area[i] = 0;
}

}  // namespace

void BuildChain(const std::string& top, int depth, const std::string& name,
                const std::vector<std::string>& files) {
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0) << top;
  ScopedFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid()) << top;
  const auto makeFiles = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      // O_EXCL makes an existing name fail the build instead of being reused.
      const ScopedFd file(::openat(folder.get(), files[i].c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      // fchmod sets exactly 0644, whatever the umask removed at creation.
      if (!file.valid() || ::fchmod(file.get(), 0644) != 0 ||
          ::write(file.get(), files[i].data(), files[i].size()) != static_cast<ssize_t>(files[i].size())) {
        return false;
      }
    }
    return true;
  };
  for (int level = 0; level < depth; ++level) {
    // With four files, two are created before the sub-folder and two after it.
    ASSERT_TRUE(makeFiles(0, files.size() / 2)) << "level " << level;
    ASSERT_EQ(::mkdirat(folder.get(), name.c_str(), 0755), 0) << "level " << level;
    ASSERT_TRUE(makeFiles(files.size() / 2, files.size())) << "level " << level;
    // Assigning closes the parent's descriptor, so only one folder is open at a time however deep
    // the chain.
    folder = OpenFolderAt(folder.get(), name);
    ASSERT_TRUE(folder.valid()) << "level " << level;
  }
}

std::string DiffFromChain(const std::string& top, int depth, const std::string& name,
                          const std::vector<std::string>& files) {
  ScopedFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::set<std::string> expected(files.begin(), files.end());
  expected.insert(name);
  for (int level = 0; level <= depth; ++level) {
    const std::string at = "level " + std::to_string(level) + ": ";
    if (!folder.valid()) return at + "no folder";
    // Every level but the last expects the files plus the sub-folder; the last level, made empty,
    // expects nothing.
    if (level == depth) expected.clear();
    const std::optional<std::set<std::string>> names = NamesIn(folder.get());
    if (!names) return at + "cannot be listed";
    if (*names != expected) {
      return at + std::to_string(names->size()) + " entries, not " + std::to_string(expected.size());
    }
    if (level == depth) break;
    for (const std::string& file : files) {
      const std::string diff = DiffFromFile(folder.get(), file);
      if (!diff.empty()) return at + diff;
    }
    // An invalid descriptor here is reported at the next level as "no folder".
    folder = OpenFolderAt(folder.get(), name);
  }
  return "";
}

std::string Below(const std::string& top, int count, const std::string& name) {
  std::string path = top;
  for (int i = 0; i < count; ++i) path += "/" + name;
  return path;
}

size_t OpenDescriptors() {
  const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  // The count includes the descriptor that the iteration itself holds open.
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

std::optional<int> RunWithinLimits(rlim_t openFiles, rlim_t addressSpace, int timeoutMs,
                                   const std::function<int()>& body) {
  return RunLimited(
      timeoutMs,
      [&] {
        const rlimit files{openFiles, openFiles};
        const rlimit memory{addressSpace, addressSpace};
        // Under AddressSanitizer only the descriptor limit applies.
        return ::setrlimit(RLIMIT_NOFILE, &files) == 0 &&
               (kAddressSanitizer || ::setrlimit(RLIMIT_AS, &memory) == 0);
      },
      body);
}

std::optional<int> RunNearlyOutOfMemory(rlim_t margin, int timeoutMs, const std::function<int()>& body) {
  return RunLimited(
      timeoutMs,
      [&] {
        // The stack grows before the measurement, so its growth is counted in the base and does
        // not use up the margin.
        GrowStack();
        const rlim_t limit = AddressSpaceInUse() + margin;
        const rlimit memory{limit, limit};
        // Under AddressSanitizer this setup reports failure, so the body never runs and the result
        // is kNoLimits.
        return !kAddressSanitizer && ::setrlimit(RLIMIT_AS, &memory) == 0;
      },
      body);
}

}  // namespace QvTest
