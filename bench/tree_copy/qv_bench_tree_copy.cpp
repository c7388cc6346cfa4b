// qv_bench_tree_copy: builds a chain of DEPTH folders with two small files at
// every level in a new folder under FOLDER, then times CopyFolder and
// MergeFolder of it and RemoveAll of each copy, once each.
//
//   qv_bench_tree_copy FOLDER DEPTH
//
// Prints "copy SECONDS", "merge SECONDS" and "remove SECONDS" (both removals
// added up), one line each. Exit status: 0, or 1 when a step failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/source/zrt_utils/xplat/file_system_utils.h"

namespace {

using Quoventa::ZRTUtils::FileSystemUtil;

bool WriteFileAt(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, name, 1) == 1;
  return ::close(fd) == 0 && written;
}

// The chain is built by descriptor: its whole path is far longer than one
// system call takes.
bool BuildChain(const std::string& top, int depth) {
  if (::mkdir(top.c_str(), 0755) != 0) return false;
  int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; folder >= 0 && level < depth; ++level) {
    if (!WriteFileAt(folder, "a") || ::mkdirat(folder, "d", 0755) != 0 || !WriteFileAt(folder, "z")) {
      ::close(folder);
      return false;
    }
    const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  if (folder < 0) return false;
  ::close(folder);
  return true;
}

double Seconds(const std::function<bool()>& step, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = step() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qv_bench_tree_copy FOLDER DEPTH\n", stderr);
    return 1;
  }
  const std::string base = argv[1];
  const int depth = std::atoi(argv[2]);
  const std::string source = base + "/src";
  if (depth <= 0 || !BuildChain(source, depth)) {
    std::fprintf(stderr, "qv_bench_tree_copy: cannot build %d levels under %s\n", depth, base.c_str());
    return 1;
  }
  bool ok = true;
  const double copy = Seconds(
      [&] { return FileSystemUtil::CopyFolder(source, base + "/copy", false, "") == ZRT_STATUS_SUCCESS; }, ok);
  const double merge = Seconds(
      [&] { return FileSystemUtil::MergeFolder(source, base + "/merge", {}, "") == ZRT_STATUS_SUCCESS; }, ok);
  const double remove = Seconds(
      [&] { return FileSystemUtil::RemoveAll(base + "/copy", "") && FileSystemUtil::RemoveAll(base + "/merge", ""); },
      ok);
  static_cast<void>(FileSystemUtil::RemoveAll(source, ""));
  std::printf("copy %.3f\nmerge %.3f\nremove %.3f\n", copy, merge, remove);
  return ok ? 0 : 1;
}
