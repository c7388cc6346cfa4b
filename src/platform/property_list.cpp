// Property lists over libplist: reading XML and binary lists from disk, and
// writing them back atomically.
#include "platform/property_list.h"

#include <errno.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cstring>
#include <utility>

namespace Quoventa::Platform {

namespace {

// Property lists of the system are a few kilobytes; anything near this size
// is not one, and libplist takes a 32-bit length.
constexpr off_t kMaxPlistBytes = 16 * 1024 * 1024;

template <typename F>
auto RetryOnEintr(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Reads the whole regular file at `path`. kOk, kMissingFile or kUnreadable.
PlistStatus ReadWholeFile(const std::string& path, std::string& contents) {
  // O_NONBLOCK keeps a FIFO at the path from blocking the open.
  ScopedFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (fd.get() < 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? PlistStatus::kMissingFile
                                                 : PlistStatus::kUnreadable;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPlistBytes) {
    return PlistStatus::kUnreadable;
  }
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd.get(), &data[done], data.size() - done); });
    if (n < 0) return PlistStatus::kUnreadable;
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  contents = std::move(data);
  return PlistStatus::kOk;
}

// The mode a new list at `path` gets: that of the regular file it replaces,
// else 0666 less the file-creation mask.
mode_t ModeForNewFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data + done, size - done); });
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

const char* PlistStatusName(PlistStatus status) {
  switch (status) {
    case PlistStatus::kOk: return "ok";
    case PlistStatus::kMissingFile: return "missing file";
    case PlistStatus::kUnreadable: return "unreadable";
    case PlistStatus::kMissingKey: return "missing key";
    case PlistStatus::kNotString: return "not a string";
  }
  return "unknown";
}

struct PlistDictionary::Impl {
  explicit Impl(plist_t d) : dict(d) {}
  ~Impl() { plist_free(dict); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  plist_t dict;
};

PlistDictionary::PlistDictionary() : impl_(std::make_unique<Impl>(plist_new_dict())) {}
PlistDictionary::~PlistDictionary() = default;
PlistDictionary::PlistDictionary(PlistDictionary&&) noexcept = default;
PlistDictionary& PlistDictionary::operator=(PlistDictionary&&) noexcept = default;

PlistStatus PlistDictionary::Load(const std::string& path, PlistDictionary& out) {
  std::string data;
  const PlistStatus read = ReadWholeFile(path, data);
  if (read != PlistStatus::kOk) return read;
  // The shortest list of either form is longer than the binary magic.
  if (data.size() < 8) return PlistStatus::kUnreadable;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (root == nullptr) return PlistStatus::kUnreadable;
  if (plist_get_node_type(root) != PLIST_DICT) {
    plist_free(root);
    return PlistStatus::kUnreadable;
  }
  out.impl_ = std::make_unique<Impl>(root);
  return PlistStatus::kOk;
}

PlistStatus PlistDictionary::GetString(const std::string& key, std::string& value) const {
  if (HasNul(key)) return PlistStatus::kMissingKey;
  plist_t node = plist_dict_get_item(impl_->dict, key.c_str());
  if (node == nullptr) return PlistStatus::kMissingKey;
  if (plist_get_node_type(node) != PLIST_STRING) return PlistStatus::kNotString;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  value.assign(text != nullptr ? text : "", text != nullptr ? static_cast<size_t>(length) : 0);
  return PlistStatus::kOk;
}

bool PlistDictionary::Contains(const std::string& key) const {
  return !HasNul(key) && plist_dict_get_item(impl_->dict, key.c_str()) != nullptr;
}

void PlistDictionary::SetString(const std::string& key, const std::string& value) {
  plist_dict_set_item(impl_->dict, key.c_str(), plist_new_string(value.c_str()));
}

void PlistDictionary::SetInteger(const std::string& key, uint64_t value) {
  plist_dict_set_item(impl_->dict, key.c_str(), plist_new_uint(value));
}

bool PlistDictionary::Save(const std::string& path, PlistFormat format, std::string* error) const {
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == PlistFormat::kBinary) {
    plist_to_bin(impl_->dict, &bytes, &length);
  } else {
    plist_to_xml(impl_->dict, &bytes, &length);
  }
  if (bytes == nullptr) return Fail(error, "serialize: the dictionary could not be encoded");
  const std::string encoded(bytes, length);
  if (format == PlistFormat::kBinary) {
    plist_to_bin_free(bytes);
  } else {
    plist_to_xml_free(bytes);
  }

  const boost::filesystem::path target(path);
  boost::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  ScopedFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Fail(error, ErrnoText("create temporary file", errno));

  const auto abandon = [&](const char* what, int saved) {
    ::unlink(temp.c_str());
    return Fail(error, ErrnoText(what, saved));
  };
  if (::fchmod(fd.get(), ModeForNewFile(path)) != 0) return abandon("set mode", errno);
  if (!WriteAll(fd.get(), encoded.data(), encoded.size())) return abandon("write", errno);
  if (::fsync(fd.get()) != 0) return abandon("sync", errno);
  if (::close(fd.release()) != 0) return abandon("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename", errno);
  return true;
}

PlistStatus ReadPlistString(const std::string& path, const std::string& key, std::string& value) {
  PlistDictionary dictionary;
  const PlistStatus loaded = PlistDictionary::Load(path, dictionary);
  if (loaded != PlistStatus::kOk) return loaded;
  return dictionary.GetString(key, value);
}

}  // namespace Quoventa::Platform
