// Where a signature lies in a file: a script's last line ("# QVCMSSIG <base64>")
// or a binary trailer (DER, its length, "QVCMSSIG").
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

#include "platform/code_signing_internal.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform::CodeSigning::detail {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'C', 'M', 'S', 'S', 'I', 'G'};
constexpr size_t kTrailerFixedSize = 16;  // length field and magic
constexpr char kScriptStart[] = "#!";
constexpr char kScriptMark[] = "# QVCMSSIG ";  // then the base64 of the DER and a line feed
constexpr uint64_t kMaxScriptLine = sizeof(kScriptMark) - 1 + (kMaxSignatureSize + 2) / 3 * 4 + 1;

std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(size));
  return text;
}

// Standard base64 with padding and nothing else: one text for each value.
bool DecodeBase64Strictly(const std::string& text, std::string* bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++padding;
    } else if (!letter || padding > 0) {
      return false;
    }
  }
  bytes->assign(text.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes->data()),
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0 || static_cast<size_t>(size) < padding) return false;
  bytes->resize(static_cast<size_t>(size) - padding);
  return Base64(*bytes) == text;  // unused bits are zero
}

}  // namespace

ReadAt DescriptorReader(int fd) {
  return [fd](uint64_t offset, size_t size, std::string* out) {
    out->assign(size, '\0');
    return PreadExactly(fd, out->data(), size, static_cast<off_t>(offset));
  };
}

ReadAt MemoryReader(const std::string& bytes) {
  return [&bytes](uint64_t offset, size_t size, std::string* out) {
    *out = bytes.substr(static_cast<size_t>(offset), size);
    return true;
  };
}

bool IsScript(const std::string& head) { return head.compare(0, 2, kScriptStart) == 0; }

// The signature line that ends a script of `total` bytes: after a line feed,
// kScriptMark, the base64 of the DER and one line feed, then nothing.
Verdict LocateScriptLine(const ReadAt& read_at, uint64_t total, Located* located) {
  const size_t window = static_cast<size_t>(std::min<uint64_t>(total, kMaxScriptLine + 1));
  std::string tail;
  if (!read_at(total - window, window, &tail)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  const size_t mark = sizeof(kScriptMark) - 1;
  const size_t feed = tail.size() >= 2 && tail.back() == '\n' ? tail.rfind('\n', tail.size() - 2)
                                                              : std::string::npos;
  if (feed == std::string::npos || tail.compare(feed + 1, mark, kScriptMark) != 0) {
    if (tail.find(kMagic, 0, sizeof(kMagic)) != std::string::npos) {
      return Make(Outcome::kBroken, "a script's signature must be its last line, alone");
    }
    return Make(Outcome::kUnsigned, "no code signature");
  }
  const std::string text = tail.substr(feed + 1 + mark, tail.size() - feed - 2 - mark);
  if (!DecodeBase64Strictly(text, &located->der) || located->der.size() > kMaxSignatureSize) {
    return Make(Outcome::kBroken, "signature line is not in its strict form");
  }
  located->content_size = total - (tail.size() - feed - 1);
  return Make(Outcome::kValid, "");
}

bool ContinuesIntoScriptLine(const std::string& content) {
  return content.size() >= 2 && content[content.size() - 2] == '\\';
}

std::string ScriptLine(const std::string& der) { return kScriptMark + Base64(der) + "\n"; }

std::string MakeTrailer(const std::string& der) {
  std::string trailer = der;
  uint64_t size = der.size();
  for (int i = 0; i < 8; ++i) {
    trailer += static_cast<char>(size & 0xff);
    size >>= 8;
  }
  trailer.append(kMagic, sizeof(kMagic));
  return trailer;
}

Verdict LocateTrailer(const ReadAt& read_at, uint64_t total, Located* located) {
  if (total < kTrailerFixedSize) return Make(Outcome::kUnsigned, "no code signature");
  std::string tail;
  if (!read_at(total - kTrailerFixedSize, kTrailerFixedSize, &tail)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  if (tail.compare(8, sizeof(kMagic), kMagic, sizeof(kMagic)) != 0) {
    return Make(Outcome::kUnsigned, "no code signature");
  }
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(tail[i]);
  if (size == 0 || size > kMaxSignatureSize || size > total - kTrailerFixedSize) {
    return Make(Outcome::kBroken, "malformed signature trailer");
  }
  located->content_size = total - kTrailerFixedSize - size;
  if (!read_at(located->content_size, static_cast<size_t>(size), &located->der)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  return Make(Outcome::kValid, "");
}

// A script carries its signature as its last line, anything else as a trailer.
// A script whose last line before the signature line would continue into it
// is refused as the signer refuses to sign it.
Verdict LocateSignature(const ReadAt& read_at, uint64_t total, Located* located) {
  std::string head;
  if (total >= 2 && !read_at(0, 2, &head)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  if (!IsScript(head)) return LocateTrailer(read_at, total, located);
  const Verdict found = LocateScriptLine(read_at, total, located);
  if (!found.valid()) return found;
  std::string content_end;
  if (located->content_size >= 2 && !read_at(located->content_size - 2, 2, &content_end)) {
    return Make(Outcome::kUnreadable, ErrnoMessage("read", errno));
  }
  if (ContinuesIntoScriptLine(content_end)) {
    return Make(Outcome::kBroken,
                "a script's last line ends in a backslash, which would continue"
                " it into the signature line");
  }
  return found;
}

}  // namespace Quoventa::Platform::CodeSigning::detail
