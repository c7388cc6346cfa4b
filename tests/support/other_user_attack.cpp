// Victim folders and the exchanging child.
#include "support/other_user_attack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>

#include "support/test_support.h"

#ifndef RENAME_EXCHANGE
// Used when the headers lack the flag, with the value the Linux headers give it.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace QvTest {

namespace {

namespace fs = boost::filesystem;

// renameat2 by its system call: older C libraries have no wrapper.
int Exchange(const std::string& first, const std::string& second) {
  // Swaps both names in one step; -1 with errno set when either name is missing or the kernel has
  // no renameat2.
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE));
}

// lstat does not follow links, so this tells whether `folder` now names the link, that is, whether
// an odd number of exchanges has happened.
bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void MakeFolder(const std::string& path) {
  // An existing folder is accepted, and chmod then sets 0700 whatever its earlier mode or the
  // umask gave.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdir " << path;
  if (::chmod(path.c_str(), 0700) != 0) ADD_FAILURE() << "chmod " << path;
}

std::string DescribeEntry(const std::string& path, const std::string& relative) {
  struct stat st {};
  // A missing entry still gives a line, so its removal changes the description and the checksum.
  if (::lstat(path.c_str(), &st) != 0) return relative + " gone\n";
  std::ostringstream line;
  line << relative << " type=" << (st.st_mode & S_IFMT) << " owner=" << st.st_uid << ":" << st.st_gid
       << " mode=" << std::oct << (st.st_mode & 07777) << std::dec << " links=" << st.st_nlink;
  // Only regular files add their contents; a link adds its target, read without following it.
  if (S_ISREG(st.st_mode)) line << " contents=" << ReadFile(path).value_or("<unreadable>");
  if (S_ISLNK(st.st_mode)) line << " target=" << fs::read_symlink(path).string();
  line << "\n";
  return line.str();
}

}  // namespace

// ---- VictimFolder --------------------------------------------------------------------

VictimFolder::VictimFolder(std::string path, const std::map<std::string, std::string>& entries)
    : path_(std::move(path)) {
  // Folder made 0700 first, so the entries below are created inside a folder only its owner may
  // enter.
  MakeFolder(path_);
  for (const auto& [relative, contents] : entries) {
    const std::string at = path_ + "/" + relative;
    // Folders on the way first, each 0700.
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
      MakeFolder(path_ + "/" + relative.substr(0, slash));
    }
    // A trailing slash marks a folder, already made by the loop above; "a/b/" makes a and a/b and
    // writes no file.
    if (relative.back() == '/') continue;
    WriteFile(at, contents);
    // Each file is set to 0600 after writing, whatever mode it was created with.
    if (::chmod(at.c_str(), 0600) != 0) ADD_FAILURE() << "chmod " << at;
  }
}

std::string VictimFolder::Describe() const {
  std::map<std::string, std::string> lines;
  // The folder itself is listed as ".", so a change to its own owner or mode counts as well.
  lines["."] = DescribeEntry(path_, ".");
  boost::system::error_code error;
  // Iteration stops at the first error, which is then recorded instead of ending the description
  // silently.
  for (fs::recursive_directory_iterator entry(path_, error), end; !error && entry != end; entry.increment(error)) {
    const std::string at = entry->path().string();
    // Names lose the folder path and its slash; the map then orders the lines by name, not by
    // directory order.
    const std::string relative = at.substr(path_.size() + 1);
    lines[relative] = DescribeEntry(at, relative);
  }
  // "~" sorts after any name made of printable ASCII, so the error line comes last.
  if (error) lines["~"] = "unreadable: " + error.message() + "\n";
  std::string text;
  for (const auto& [name, line] : lines) text += line;
  return text;
}

std::uint64_t VictimFolder::Checksum() const {
  // FNV-1a: any change of the description changes it.
  std::uint64_t sum = 14695981039346656037ull;
  // Bytes are taken as unsigned so characters above 0x7F are mixed in as 0x80 to 0xFF.
  for (const unsigned char c : Describe()) {
    sum ^= c;
    sum *= 1099511628211ull;
  }
  return sum;
}

// ---- Exchanger -------------------------------------------------------------------------

Exchanger::Exchanger(std::string folder, std::string link, uid_t user)
    : folder_(std::move(folder)), link_(std::move(link)) {
  // A shared anonymous mapping stays shared across fork, so the child's increments are visible to
  // this process.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    ADD_FAILURE() << "mmap: " << std::strerror(errno);
    // Without the mapping, counter_ points at a static zero so Running stays false and Exchanges
    // reads 0; shared_ false keeps the destructor from unmapping it.
    static std::atomic<std::uint64_t> none{0};
    counter_ = &none;
    shared_ = false;
    return;
  }
  // Placement new builds the atomic counter inside the mapping.
  counter_ = new (shared) std::atomic<std::uint64_t>(0);
  // The child's lambda captures copies of the pointer and names, not `this`.
  std::atomic<std::uint64_t>* counter = counter_;
  const std::string first = folder_;
  const std::string second = link_;
  child_ = std::make_unique<ForkedBody>(
      [counter, first, second] {
        for (;;) {
          // The child ends with status 1 at its first failed exchange, for example when one of the
          // names does not exist.
          if (Exchange(first, second) != 0) return 1;
          counter->fetch_add(1);
        }
      },
      user);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to 10 s for the first exchange so a test starts only once swapping happens, stopping
  // early if the child has ended.
  while (counter_->load() == 0 && child_->Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Exchanger::~Exchanger() {
  // The child is stopped first so that no exchange can follow the putting back below.
  child_.reset();  // killed and reaped, stopped or not
  // When the names are left swapped, one more exchange restores the original order.
  if (IsLink(folder_) && Exchange(folder_, link_) != 0) ADD_FAILURE() << "cannot put back " << folder_;
  // The mapping is released only when it was made; the static fallback is left alone.
  if (shared_) ::munmap(counter_, sizeof(std::atomic<std::uint64_t>));
}

// A counter above zero tells a child that has swapped from one that failed at its first exchange.
bool Exchanger::Running() const { return child_ != nullptr && child_->Running() && counter_->load() > 0; }

void Exchanger::Pause() {
  // A second Pause without Resume does nothing, nor does a call without a child.
  if (child_ == nullptr || paused_) return;
  const id_t pid = static_cast<id_t>(child_->pid());
  ::kill(child_->pid(), SIGSTOP);
  // Stopped, or ended (its end is left for ForkedBody to reap).
  siginfo_t info{};
  // WNOWAIT leaves the state to be collected: a stop is taken below, and an end stays for
  // ForkedBody.
  while (::waitid(P_PID, pid, &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // Collects the stop report so it is not reported again on a later wait.
  if (info.si_code == CLD_STOPPED) {
    siginfo_t stop{};
    static_cast<void>(::waitid(P_PID, pid, &stop, WSTOPPED | WNOHANG));
  }
  paused_ = true;
  // With the child held, one exchange puts the names back when it stopped with them swapped.
  if (IsLink(folder_) && Exchange(folder_, link_) != 0) ADD_FAILURE() << "cannot put back " << folder_;
}

void Exchanger::Resume() {
  if (child_ == nullptr || !paused_) return;
  ::kill(child_->pid(), SIGCONT);
  // The flag is cleared only after SIGCONT, so Pause stops the child again on its next call.
  paused_ = false;
}

AttackResult RunAttack(Exchanger& exchanger, const VictimFolder& victim, const std::function<void()>& prepare,
                       const std::function<void()>& attempt, const std::function<std::string()>& inspect,
                       int tries, std::chrono::milliseconds budget) {
  AttackResult result;
  // The before-state and checksum are taken once, so each try is compared with the state before
  // the first try.
  result.before = victim.Describe();
  const std::uint64_t sum = victim.Checksum();
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // The first try always runs, even with a zero budget; later ones run only before the deadline,
  // so with 150 tries and 4 s the loop stops at whichever comes first.
  for (int i = 1; i <= tries && (i == 1 || std::chrono::steady_clock::now() < deadline); ++i) {
    exchanger.Pause();
    prepare();
    // The child is let go only after `prepare`, so the swapping races `attempt` and not the setup.
    exchanger.Resume();
    attempt();
    result.tries = i;
    // A changed checksum ends the loop at once, recording the try number and the new description.
    if (victim.Checksum() != sum) {
      result.changedAfter = i;
      result.after = victim.Describe();
      break;
    }
    // `inspect` runs with the child held and the names put back, so it sees the paths as they
    // began.
    if (inspect) {
      exchanger.Pause();
      result.leftover = inspect();
      if (!result.leftover.empty()) break;
    }
  }
  // The child is left held and the names put back for the test's own checks; the Exchanger's
  // destructor kills it.
  exchanger.Pause();
  return result;
}

}  // namespace QvTest
