// qv_sign: signs a file, or seals an application bundle, with a key and its
// certificate chain.
//
//   qv_sign --key KEY.pem --chain CHAIN.pem [--out OUTPUT] PATH
//
// PATH a folder: writes its seal, PATH/Contents/_CodeSignature/CodeSeal.
// PATH a file: appends a signature (a script: as its last line), in place or
// into OUTPUT.
// CHAIN.pem holds the signer's certificate first, then any intermediates, each
// once, and never the anchor.
// Exit status: 0 signed, 1 signing failed, 2 wrong usage.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/code_signing.h"

namespace {

int Usage() {
  std::fputs("usage: qv_sign --key KEY.pem --chain CHAIN.pem [--out OUTPUT] PATH\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Quoventa::Platform::CodeSigning::SigningIdentity identity;
  std::string output;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--key" && has_value) {
      identity.key_path = argv[++i];
    } else if (arg == "--chain" && has_value) {
      identity.certificate_chain_path = argv[++i];
    } else if (arg == "--out" && has_value) {
      output = argv[++i];
    } else if (path.empty() && !arg.empty() && arg.compare(0, 2, "--") != 0) {
      path = arg;
    } else {
      return Usage();
    }
  }
  if (identity.key_path.empty() || identity.certificate_chain_path.empty() || path.empty()) {
    return Usage();
  }

  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "qv_sign: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::string error;
  bool ok = false;
  if (S_ISDIR(st.st_mode)) {
    if (!output.empty()) return Usage();
    ok = Quoventa::Platform::CodeSigning::SealBundle(path, identity, &error);
  } else {
    ok = Quoventa::Platform::CodeSigning::SignFile(path, output.empty() ? path : output, identity,
                                                   &error);
  }
  if (!ok) {
    std::fprintf(stderr, "qv_sign: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
