// qv_keyring_probe: what a program reaches through the session keyring it was
// started with.
//
//   qv_keyring_probe <description> <plant>
//
// Writes "owner <user id>" of its session keyring on a line to standard
// output; searches that keyring, and the keyrings linked into it, for the user
// key <description> and writes its payload after that line; then adds a user
// key <plant> to the session keyring, where whoever shares that keyring finds
// it. Exits with 1 when the key was found, 0 when it was not, 2 for a
// malformed command line.
#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Up to `size` bytes of what a keyctl read or describe call wrote to
// `buffer`, given its answer (the whole length, however much fitted).
std::string Fitted(const char* buffer, long answer, size_t size) {
  return answer > 0 ? std::string(buffer, std::min(static_cast<size_t>(answer), size))
                    : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // "type;uid;gid;perm;description"
  char text[256];
  const std::string described = Fitted(
      text, syscall(SYS_keyctl, KEYCTL_DESCRIBE, KEY_SPEC_SESSION_KEYRING, text, sizeof text),
      sizeof text);
  const size_t uid_at = described.find(';') + 1;
  std::printf("owner %s\n", described.substr(uid_at, described.find(';', uid_at) - uid_at).c_str());

  const long key = syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", argv[1], 0);
  if (key >= 0) {
    const std::string payload =
        Fitted(text, syscall(SYS_keyctl, KEYCTL_READ, key, text, sizeof text), sizeof text);
    std::fwrite(payload.data(), 1, payload.size(), stdout);
  }
  const char planted[] = "planted";
  syscall(SYS_add_key, "user", argv[2], planted, std::strlen(planted), KEY_SPEC_SESSION_KEYRING);
  return key >= 0 ? 1 : 0;
}
