// Bundle seals: the manifest of a bundle's "Contents", made and checked over
// folder descriptors, and the signed seal file that holds it.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/code_signing_internal.h"
#include "platform/no_follow_files.h"
#include "platform/scoped_fd.h"
#include "platform/tree_walk.h"

namespace Quoventa::Platform::CodeSigning {

using namespace detail;

namespace {

constexpr uint64_t kMaxManifestSize = 64u << 20;
constexpr int kMaxBundleDepth = 64;
constexpr char kContents[] = "Contents";
constexpr char kSealFolder[] = "_CodeSignature";
constexpr char kSealFile[] = "CodeSeal";

// Writes each byte as two lower-case digits, high half first, so 0x3f becomes "3f" and a 32-byte
// SHA-256 becomes 64 characters; it is used both for file digests and for the bytes of link
// targets.
std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0xf];
  }
  return text;
}

// The names in the folder open at `dirfd`, without "." and "..".
bool ListFolder(int dirfd, std::vector<std::string>* names, std::string* error) {
  // The names are sorted here, so the walk visits a folder's entries in byte order and
  // OpenBundleContents names the first stray entry in that order.
  int error_number = 0;
  if (!TreeWalk::ReadNames(dirfd, *names, error_number)) {
    *error = ErrnoMessage("readdir", error_number);
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

// Reads from the descriptor's current offset to end of file in 64 KiB pieces, with no size limit;
// the callers pass a descriptor they have just opened, so the whole file is digested.
bool Sha256OfDescriptor(int fd, std::string* hex, std::string* error) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    *error = TakeOpenSslErrors();
    return false;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0) {
      *error = ErrnoMessage("read", errno);
      return false;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
    *error = TakeOpenSslErrors();
    return false;
  }
  *hex = Hex(digest, size);
  return true;
}

// The path is kept apart from the line so entries can be sorted by path: the line starts with "F "
// or "L " and a digest, and sorting on it would order by kind and hash instead.
struct ManifestEntry {
  std::string path;
  std::string line;
};

// A failure of the walk: kBroken for what the seal forbids, kUnreadable for
// what could not be read.
struct WalkFailure {
  Outcome outcome = Outcome::kBroken;
  std::string reason;
};

// The target of the link `name` in the folder open at `dirfd`.
bool ReadLinkAt(int dirfd, const std::string& name, size_t size_hint, std::string* target) {
  // The buffer holds at least 256 bytes, or the size lstat reported plus one: st_size 10 gives
  // 256. A result that fills the whole buffer cannot be told from a cut-off target, so it fails.
  std::vector<char> buffer(std::max<size_t>(size_hint, 255) + 1);
  const ssize_t n = ::readlinkat(dirfd, name.c_str(), buffer.data(), buffer.size());
  if (n < 0 || static_cast<size_t>(n) >= buffer.size()) {
    if (n >= 0) errno = EIO;  // the link grew under us
    return false;
  }
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

// Empty parts are kept: "a//b/" gives "a", "", "b", "", and "" gives one empty part.
// LinkStaysInside skips them as the kernel skips repeated slashes.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = path.find('/', start)) != std::string::npos; start = end + 1) {
    parts.push_back(path.substr(start, end - start));
  }
  parts.push_back(path.substr(start));
  return parts;
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// True when the link whose folder is `folder` (under Contents, "" for Contents
// itself) and whose target is `target` resolves inside Contents, following
// the links it meets there as the kernel would. A target that is absolute,
// that climbs above Contents at any step, or that meets too many links does
// not. Past a name that is missing or not a folder the rest cannot resolve,
// and is judged by its text.
bool LinkStaysInside(int contents_fd, const std::string& folder, const std::string& target) {
  constexpr int kMaxLinks = 40;
  if (target.empty() || target[0] == '/') return false;
  // `at` is the folder reached so far, as parts relative to Contents, so a ".." taken when it is
  // empty would climb above Contents. Example: folder "lib" and target "../../x" pop "lib", then
  // meet ".." with nothing left and return false.
  std::vector<std::string> at = folder.empty() ? std::vector<std::string>() : PathParts(folder);
  std::vector<std::string> rest = PathParts(target);
  // With the next part at the back, a link's target parts can be pushed on in reverse and are
  // consumed before the parts that followed the link.
  std::reverse(rest.begin(), rest.end());  // the next part is at the back
  int links = 0;
  bool resolving = true;
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    // Once resolving has stopped, the remaining parts are only tracked as text, which is still
    // enough to catch a ".." that climbs above Contents.
    if (!resolving) continue;
    const std::string path = JoinParts(at);
    struct stat st {};
    if (::fstatat(contents_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A name that does not exist ends resolution, and the rest is judged by its text alone.
      resolving = false;
    } else if (S_ISLNK(st.st_mode)) {
      std::string next;
      if (++links > kMaxLinks ||
          !ReadLinkAt(contents_fd, path, static_cast<size_t>(st.st_size), &next) || next.empty() ||
          next[0] == '/') {
        return false;
      }
      // The link's own name is dropped before its target's parts are queued: a link "a/l" to
      // "../b" resumes from "a" and reaches "b".
      at.pop_back();  // the link's target is relative to the link's folder
      std::vector<std::string> parts = PathParts(next);
      rest.insert(rest.end(), parts.rbegin(), parts.rend());
    } else if (!S_ISDIR(st.st_mode)) {
      resolving = false;
    }
  }
  return true;
}

// `prefix` is "" at Contents and otherwise ends with "/" ("sub/"), so `prefix + name` is the path
// relative to Contents. `contents_fd` stays fixed so links can be resolved from Contents at any
// depth.
bool WalkContents(int contents_fd, int dirfd, const std::string& prefix, int depth,
                  std::vector<ManifestEntry>* entries, WalkFailure* failure) {
  if (depth > kMaxBundleDepth) {
    *failure = {Outcome::kBroken, "folders nested too deep under Contents"};
    return false;
  }
  std::vector<std::string> names;
  std::string error;
  if (!ListFolder(dirfd, &names, &error)) {
    *failure = {Outcome::kUnreadable, prefix + ": " + error};
    return false;
  }
  for (const std::string& name : names) {
    // Only the top-level _CodeSignature is skipped; a folder of that name deeper down is sealed
    // like any other.
    if (prefix.empty() && name == kSealFolder) continue;
    const std::string path = prefix + name;
    // A line feed in a name would split its manifest line, so it is refused before anything else
    // is looked at.
    if (name.find('\n') != std::string::npos) {
      *failure = {Outcome::kBroken, "entry name holds a line feed"};
      return false;
    }
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *failure = {Outcome::kUnreadable, ErrnoMessage(path, errno)};
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the name has become a link since fstatat, so the walk
      // never descends through a link.
      ScopedFd sub(RetryOnEintr([&] {
        return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }));
      if (!sub.valid()) {
        *failure = {Outcome::kUnreadable, ErrnoMessage(path, errno)};
        return false;
      }
      if (!WalkContents(contents_fd, sub.get(), path + "/", depth + 1, entries, failure)) {
        return false;
      }
    } else if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (!ReadLinkAt(dirfd, name, static_cast<size_t>(st.st_size), &target)) {
        *failure = {Outcome::kUnreadable, ErrnoMessage(path, errno)};
        return false;
      }
      // What a link leads to outside the bundle could change under a valid seal.
      if (!LinkStaysInside(contents_fd,
                           prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1), target)) {
        *failure = {Outcome::kBroken, "link leads outside the bundle: " + path};
        return false;
      }
      // The target is written in hex, so a target holding spaces or any other byte still fits on
      // one line: target "x" gives "L 78 <path>".
      entries->push_back(
          {path, "L " + Hex(reinterpret_cast<const unsigned char*>(target.data()), target.size()) +
                     " " + path});
    } else if (S_ISREG(st.st_mode)) {
      // O_NONBLOCK keeps the open from waiting if a fifo has replaced the file since fstatat; the
      // fstat that follows catches that as another kind of entry.
      ScopedFd file(RetryOnEintr([&] {
        return ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      }));
      struct stat opened {};
      if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
        *failure = {Outcome::kUnreadable, ErrnoMessage(path, errno)};
        return false;
      }
      if (!S_ISREG(opened.st_mode)) {
        *failure = {Outcome::kBroken, "entry of another kind than file, folder or link: " + path};
        return false;
      }
      std::string digest;
      if (!Sha256OfDescriptor(file.get(), &digest, &error)) {
        *failure = {Outcome::kUnreadable, path + ": " + error};
        return false;
      }
      entries->push_back({path, "F " + digest + " " + path});
    } else {
      *failure = {Outcome::kBroken, "entry of another kind than file, folder or link: " + path};
      return false;
    }
  }
  return true;
}

// The global sort is still needed after each folder's sorted listing: '-' sorts before '/', so
// "a-b" comes before "a/x", but the walk emits "a/x" while inside "a", before it reaches "a-b".
bool BuildManifest(int contents_fd, std::string* manifest, WalkFailure* failure) {
  std::vector<ManifestEntry> entries;
  if (!WalkContents(contents_fd, contents_fd, "", 0, &entries, failure)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  manifest->clear();
  // Every line ends with a line feed, and an empty Contents gives the empty manifest.
  for (const ManifestEntry& entry : entries) *manifest += entry.line + "\n";
  return true;
}

// Path → line of a manifest text.
std::map<std::string, std::string> ManifestLines(const std::string& manifest) {
  std::map<std::string, std::string> lines;
  size_t start = 0;
  while (start < manifest.size()) {
    size_t end = manifest.find('\n', start);
    if (end == std::string::npos) end = manifest.size();
    const std::string line = manifest.substr(start, end - start);
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    lines[second == std::string::npos ? line : line.substr(second + 1)] = line;
    start = end + 1;
  }
  return lines;
}

// The first path on which the sealed and the present manifest disagree.
std::string FirstDifference(const std::string& sealed, const std::string& present) {
  const auto a = ManifestLines(sealed);
  const auto b = ManifestLines(present);
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() || j != b.end()) {
    if (j == b.end() || (i != a.end() && i->first < j->first)) return "removed " + i->first;
    if (i == a.end() || j->first < i->first) return "added " + j->first;
    if (i->second != j->second) return "changed " + i->first;
    ++i;
    ++j;
  }
  return "manifest differs";
}

// With O_NOFOLLOW a link named Contents or _CodeSignature fails to open instead of being followed.
ScopedFd OpenFolderAt(int dirfd, const char* name) {
  return ScopedFd(RetryOnEintr(
      [&] { return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

// Opens the bundle folder `bundle_path` by the no-follow walk.
bool OpenBundleFolder(const std::string& bundle_path, ScopedFd* bundle, Verdict* failure) {
  std::error_code error;
  *bundle = NoFollowFiles::OpenFolder(bundle_path, error);
  if (bundle->valid()) return true;
  *failure = Make(Outcome::kUnreadable, ErrnoMessage(bundle_path, error.value()));
  return false;
}

// Opens the "Contents" of the bundle folder open at `bundle`, refusing
// anything beside "Contents".
bool OpenBundleContents(int bundle, ScopedFd* contents, Verdict* failure) {
  std::vector<std::string> top;
  std::string error;
  if (!ListFolder(bundle, &top, &error)) {
    *failure = Make(Outcome::kUnreadable, error);
    return false;
  }
  for (const std::string& name : top) {
    if (name != kContents) {
      *failure = Make(Outcome::kBroken, "unsealed entry beside Contents: " + name);
      return false;
    }
  }
  *contents = OpenFolderAt(bundle, kContents);
  if (!contents->valid()) {
    // errno is saved before Make or ErrnoMessage can run and change it.
    const int error_number = errno;
    *failure = error_number == ENOENT
                   ? Make(Outcome::kUnsigned, "bundle has no Contents folder")
                   : Make(Outcome::kBroken, ErrnoMessage("Contents", error_number));
    return false;
  }
  return true;
}

// Reads a whole regular file open at `fd`, up to `limit` bytes.
bool ReadAll(int fd, uint64_t limit, std::string* bytes, Verdict* failure) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *failure = Make(Outcome::kBroken, "seal is not a regular file");
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    *failure = Make(Outcome::kBroken, "seal is too large");
    return false;
  }
  bytes->assign(static_cast<size_t>(st.st_size), '\0');
  if (!PreadExactly(fd, bytes->data(), bytes->size(), 0)) {
    *failure = Make(Outcome::kUnreadable, ErrnoMessage("read seal", errno));
    return false;
  }
  return true;
}

}  // namespace

Verdict VerifyBundle(const std::string& bundle_path, Signer signer) {
  Verdict failure;
  ScopedFd bundle;
  if (!OpenBundleFolder(bundle_path, &bundle, &failure)) return failure;
  return VerifyOpenBundle(bundle.get(), signer);
}

Verdict VerifyOpenBundle(int bundle, Signer signer) {
  SetUpOpenSslForChecking();
  ERR_clear_error();
  Verdict failure;
  ScopedFd contents;
  if (!OpenBundleContents(bundle, &contents, &failure)) return failure;

  ScopedFd seal_folder = OpenFolderAt(contents.get(), kSealFolder);
  if (!seal_folder.valid()) {
    return errno == ENOENT ? Make(Outcome::kUnsigned, "bundle has no seal")
                           : Make(Outcome::kBroken, ErrnoMessage(kSealFolder, errno));
  }
  std::vector<std::string> seal_names;
  std::string error;
  if (!ListFolder(seal_folder.get(), &seal_names, &error)) {
    return Make(Outcome::kUnreadable, error);
  }
  // An empty _CodeSignature counts as no seal, the same as a missing one.
  if (seal_names.empty()) return Make(Outcome::kUnsigned, "bundle has no seal");
  // The seal folder must hold exactly "CodeSeal" and nothing else.
  if (seal_names.size() != 1 || seal_names.front() != kSealFile) {
    return Make(Outcome::kBroken, "unsealed entry in _CodeSignature");
  }
  ScopedFd seal(RetryOnEintr([&] {
    return ::openat(seal_folder.get(), kSealFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!seal.valid()) return Make(Outcome::kBroken, ErrnoMessage(kSealFile, errno));

  // The seal is read once into memory, and both its signature and the
  // comparison use that copy.
  std::string bytes;
  // Reading the seal once means the trailer is located, the signature checked and the manifest
  // compared on the same bytes, even if the file changes meanwhile. The seal is handed to
  // LocateTrailer.
  if (!ReadAll(seal.get(), kMaxManifestSize + kMaxSignatureSize, &bytes, &failure)) return failure;
  Located located;
  Verdict verdict = LocateTrailer(MemoryReader(bytes), bytes.size(), &located);
  if (!verdict.valid()) return verdict;
  const size_t manifest_size = static_cast<size_t>(located.content_size);
  // MemoryDigest keeps a reference to `bytes`, which lives until this function returns.
  verdict = VerifyCms(located.der, MemoryDigest(bytes, manifest_size), signer);
  ERR_clear_error();
  if (!verdict.valid()) return verdict;
  const std::string sealed_manifest = bytes.substr(0, manifest_size);

  // Contents is walked only after the seal's signature is accepted, so a seal that fails to verify
  // returns its own verdict without hashing the bundle.
  std::string present;
  WalkFailure walk;
  if (!BuildManifest(contents.get(), &present, &walk)) return Make(walk.outcome, walk.reason);
  if (present != sealed_manifest) {
    return Make(Outcome::kBroken,
                "bundle differs from its seal: " + FirstDifference(sealed_manifest, present));
  }
  // Returns the verdict from VerifyCms, which is kValid here.
  return verdict;
}

bool SealBundle(const std::string& bundle_path, const SigningIdentity& identity,
                std::string* error) {
  SetUpOpenSslForSigning();
  ERR_clear_error();
  Verdict failure;
  ScopedFd bundle;
  ScopedFd contents;
  if (!OpenBundleFolder(bundle_path, &bundle, &failure) ||
      !OpenBundleContents(bundle.get(), &contents, &failure)) {
    *error = failure.reason;
    return false;
  }
  std::string manifest;
  WalkFailure walk;
  // The walk skips _CodeSignature, so an existing seal is not part of the new manifest, and
  // resealing gives the same manifest as the first seal.
  if (!BuildManifest(contents.get(), &manifest, &walk)) {
    *error = walk.reason;
    return false;
  }
  std::string der;
  if (!SignBytes(identity, manifest, &der, error)) return false;
  // The seal goes into the very Contents that was sealed, held since.
  HeldFolder held;
  HeldFolder seal;
  std::error_code failed;
  // The descriptor of Contents that was walked is adopted, so the seal lands in that same folder
  // even if the path now leads elsewhere. An _CodeSignature that already exists is accepted, which
  // is what lets a bundle be resealed.
  if (!held.Adopt(std::move(contents), HeldPath(bundle_path + "/" + kContents)) ||
      (!held.MakeFolder(kSealFolder, 0755, failed) && failed != std::errc::file_exists) ||
      !held.OpenFolder(kSealFolder, seal, failed)) {
    *error = ErrnoMessage(std::string("create ") + kSealFolder, failed.value());
    return false;
  }
  // The seal file is the manifest followed by its trailer, written through ReplaceFile with mode
  // 0644.
  return ReplaceFile(seal, kSealFile, manifest + MakeTrailer(der), 0644, error);
}

}  // namespace Quoventa::Platform::CodeSigning
