// Shared helpers of the tests: temporary folders, environment and signal
// settings that undo themselves, and a temporary platform root.
#pragma once

#include <signal.h>

#include <optional>
#include <string>

namespace QvTest {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
// Where a TempDir lies: in the system's temporary folder, or in a file system
// held in memory (/dev/shm) where there is one, for tests that make and remove
// trees of many thousands of folders: on a disk file system the kernel's
// search for free inodes, which grows with how many were freed lately, would
// take most of their time, and nothing they test depends on the file system.
enum class TempPlace { kTemporaryFolder, kMemoryWhereAvailable };

class TempDir {
 public:
  explicit TempDir(TempPlace place = TempPlace::kTemporaryFolder);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Join(const std::string& relative) const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) one environment variable and restores the
// previous state, set or unset, on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The two ways a process can leave SIGCHLD so that the system reaps its
// children the moment they end, before any wait of its own can see how they
// ended: ignored, or at its default with SA_NOCLDWAIT.
enum class ChildSignal { kIgnored, kNoChildWait };
constexpr ChildSignal kReapingChildSignals[] = {ChildSignal::kIgnored, ChildSignal::kNoChildWait};
const char* Name(ChildSignal setting);

// Sets SIGCHLD as `setting` says for its lifetime and restores the previous
// disposition on destruction.
class ScopedChildSignal {
 public:
  explicit ScopedChildSignal(ChildSignal setting);
  ~ScopedChildSignal();
  ScopedChildSignal(const ScopedChildSignal&) = delete;
  ScopedChildSignal& operator=(const ScopedChildSignal&) = delete;

 private:
  struct sigaction previous_ {};
};

// A temporary folder installed as QV_PLATFORM_ROOT for its lifetime, so fixed
// system paths resolve inside it.
class ScopedPlatformRoot {
 public:
  ScopedPlatformRoot();
  const std::string& path() const { return dir_.path(); }
  // Where the fixed system path `fixed` ("/Library/...") lies under the root.
  std::string Host(const std::string& fixed) const { return dir_.path() + fixed; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Writes `contents` to `path`, creating missing parent folders. Fails the
// current test when it cannot.
void WriteFile(const std::string& path, const std::string& contents);

// The whole contents of `path`, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

}  // namespace QvTest
