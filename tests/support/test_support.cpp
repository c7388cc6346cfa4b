// Shared helpers of the tests.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>

#include <sstream>

namespace QvTest {

namespace {

// Only a folder that statfs can read, that reports the tmpfs type, and where the caller may create
// and enter entries counts here. Otherwise the constructor uses the system temporary folder.
bool IsWritableMemoryFolder(const char* path) {
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(path, W_OK | X_OK) == 0;
}

}  // namespace

TempDir::TempDir(TempPlace place) {
  // The memory folder is used only when it is asked for and passes the check above.
  const boost::filesystem::path folder = place == TempPlace::kMemoryWhereAvailable && IsWritableMemoryFolder("/dev/shm")
                                             ? boost::filesystem::path("/dev/shm")
                                             : boost::filesystem::temp_directory_path();
  std::string pattern = (folder / "qvtest-XXXXXX").string();
  // mkdtemp overwrites the six trailing X's inside pattern's own buffer, so afterwards pattern
  // names the created folder. When it fails, the test is marked failed but construction goes on
  // with the unexpanded pattern.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  // Resolve links (a /tmp that is a link) so paths compare as the system sees them.
  boost::system::error_code ec;
  const auto canonical = boost::filesystem::canonical(pattern, ec);
  // When canonical fails, the path is kept as mkdtemp gave it.
  path_ = ec ? pattern : canonical.string();
}

TempDir::~TempDir() {
  boost::system::error_code ec;
  // The error_code overload keeps a missing or partly removable folder from throwing out of the
  // destructor.
  boost::filesystem::remove_all(path_, ec);
}

// Plain concatenation: "a/b" gives path_ + "/a/b", and a leading slash in relative gives a double
// slash.
std::string TempDir::Join(const std::string& relative) const { return path_ + "/" + relative; }

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // The old value is copied before setenv, because setenv may change or free the storage that
  // getenv's pointer refers to. An unset variable leaves previous_ empty, so the destructor unsets
  // it again.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

const char* Name(ChildSignal setting) {
  return setting == ChildSignal::kIgnored ? "SIGCHLD ignored" : "SA_NOCLDWAIT";
}

ScopedChildSignal::ScopedChildSignal(ChildSignal setting) {
  struct sigaction action {};
  // kIgnored installs SIG_IGN with no flags, and kNoChildWait installs SIG_DFL with SA_NOCLDWAIT.
  action.sa_handler = setting == ChildSignal::kIgnored ? SIG_IGN : SIG_DFL;
  action.sa_flags = setting == ChildSignal::kNoChildWait ? SA_NOCLDWAIT : 0;
  sigemptyset(&action.sa_mask);
  // The disposition it replaces is stored in previous_, which the destructor puts back.
  if (sigaction(SIGCHLD, &action, &previous_) != 0) ADD_FAILURE() << "sigaction failed";
}

ScopedChildSignal::~ScopedChildSignal() { sigaction(SIGCHLD, &previous_, nullptr); }

// dir_ is declared before env_, so the folder exists before its path is exported. Destruction runs
// in reverse, so the variable is restored before the folder is removed.
ScopedPlatformRoot::ScopedPlatformRoot() : env_("QV_PLATFORM_ROOT", dir_.path()) {}

void WriteFile(const std::string& path, const std::string& contents) {
  boost::system::error_code ec;
  // A failure here is not reported itself; it shows up when the stream cannot open.
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // The stream is closed before it is checked, so an error on the final flush also fails the test.
  out.close();
  if (!out) ADD_FAILURE() << "could not write " << path;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file yields an empty string; only a read error turns into nullopt.
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace QvTest
