// qv_bench_verify: checks the signature of one file the way a launch does,
// on an open descriptor, and says what it found.
//
//   qv_bench_verify FILE
//
// Exit status: 0 valid, 1 not valid, 2 wrong usage or FILE cannot be opened.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/code_signing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: qv_bench_verify FILE\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "qv_bench_verify: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  using namespace Quoventa::Platform::CodeSigning;
  const Verdict verdict = VerifyDescriptor(fd, Signer::kTeam);
  ::close(fd);
  if (!verdict.valid()) {
    std::fprintf(stderr, "qv_bench_verify: %s: %s\n", argv[1], verdict.reason.c_str());
    return 1;
  }
  return 0;
}
