// Property lists over libplist: reading XML and binary lists from disk, and
// writing them back atomically.
#include "platform/property_list.h"

#include <errno.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/regular_files.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform {

namespace {

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// ---- Measuring a list before it is parsed ------------------------------------
//
// The measure follows the parser's reading of the list and counts at least the
// levels and values it would build. Where the two could read a list
// differently (a tag inside a comment or a character block, an odd size field
// of the binary form), the list is refused instead of guessed at.

constexpr char kBinaryMagic[] = "bplist00";
constexpr std::size_t kBinaryMagicSize = sizeof(kBinaryMagic) - 1;

bool IsBinary(const std::string& bytes) {
  return bytes.size() >= kBinaryMagicSize && bytes.compare(0, kBinaryMagicSize, kBinaryMagic) == 0;
}

// -- XML form --

class XmlMeasure {
 public:
  explicit XmlMeasure(const std::string& text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  bool Run(std::size_t& depth, std::size_t& values) {
    if (Ahead("\xEF\xBB\xBF")) p_ += 3;
    while (p_ < end_) {
      if (*p_ != '<') {  // text between tags builds nothing
        ++p_;
        continue;
      }
      if (!Markup()) return false;
    }
    if (!open_.empty()) return false;  // an element left open
    depth = deepest_;
    values = values_;
    return true;
  }

 private:
  bool Ahead(const char* text) const {
    const std::size_t n = std::strlen(text);
    return static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, text, n) == 0;
  }

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // Skips from the current position past `terminator`. The skipped text must
  // hold no '<', so no reading of where it ends can find a tag inside it.
  bool SkipPast(std::size_t start, const char* terminator) {
    p_ += start;
    const std::size_t n = std::strlen(terminator);
    for (; p_ < end_; ++p_) {
      if (static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, terminator, n) == 0) {
        p_ += n;
        return true;
      }
      if (*p_ == '<') return false;
    }
    return false;
  }

  // At '<': a declaration, comment, document type, closing or opening tag.
  bool Markup() {
    if (Ahead("<?")) return SkipPast(2, "?>");
    if (Ahead("<!--")) return SkipPast(4, "-->");
    if (Ahead("<!DOCTYPE")) {
      // The usual one-line form only; an internal subset is refused.
      for (p_ += 9; p_ < end_ && *p_ != '>'; ++p_) {
        if (*p_ == '<' || *p_ == '[') return false;
      }
      if (p_ == end_) return false;
      ++p_;
      return true;
    }
    if (Ahead("<!")) return false;
    if (Ahead("</")) return Closing();
    return Opening();
  }

  // The name of a tag from the current position: up to white space, '/', '<'
  // or '>'.
  std::string Name() {
    const char* start = p_;
    while (p_ < end_ && !IsSpace(*p_) && *p_ != '/' && *p_ != '<' && *p_ != '>') ++p_;
    return std::string(start, p_);
  }

  bool Closing() {
    p_ += 2;
    const std::string name = Name();
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ == end_ || *p_ != '>' || open_.empty() || open_.back() != name) return false;
    ++p_;
    open_.pop_back();
    if (open_.empty()) below_ = 1;
    return true;
  }

  bool Opening() {
    ++p_;
    const std::string name = Name();
    if (name.empty()) return false;
    // The attributes up to '>': quoted values hold none of the characters that
    // could move the tag's end or its "/>" for a reader that does not honour
    // quotes the same way, and a '/' stands only right before the '>'.
    bool empty = false;
    char quote = 0;
    for (;; ++p_) {
      if (p_ == end_) return false;
      const char c = *p_;
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
        } else if (c == '<' || c == '>' || c == '/' || c == '"' || c == '\'') {
          return false;
        }
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        return false;
      } else if (c == '>') {
        break;
      } else if (c == '/') {
        if (p_ + 1 == end_ || p_[1] != '>') return false;
        empty = true;
      }
    }
    ++p_;  // '>'
    if (++values_ > kMaxPlistValues) return false;
    if (empty) {
      deepest_ = std::max(deepest_, below_ + open_.size() + 1);
      if (open_.empty()) below_ = 1;
      return deepest_ <= kMaxPlistDepth;
    }
    open_.push_back(name);
    deepest_ = std::max(deepest_, below_ + open_.size());
    if (deepest_ > kMaxPlistDepth) return false;
    if (name == "plist" || name == "dict" || name == "array") return true;
    return Text();
  }

  // The text of a value element up to its closing tag: character blocks and
  // comments may stand in it, holding no '<'; any other tag is refused.
  bool Text() {
    for (;;) {
      while (p_ < end_ && *p_ != '<') ++p_;
      if (p_ == end_) return false;
      if (Ahead("<![CDATA[")) {
        if (!SkipPast(9, "]]>")) return false;
      } else if (Ahead("<!--")) {
        if (!SkipPast(4, "-->")) return false;
      } else if (Ahead("</")) {
        return Closing();
      } else {
        return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  std::vector<std::string> open_;  // names of the open elements, innermost last
  // The parser hangs what follows a first top-level element under that one,
  // so everything after it counts one level deeper.
  std::size_t below_ = 0;
  std::size_t deepest_ = 0;
  std::size_t values_ = 0;
};

// -- Binary form --

// The binary form: a header, objects, a table of object offsets and a trailer
// of 32 bytes naming the sizes of offsets and references, the number of
// objects, the top object and where the offset table starts. Arrays (0xA),
// sets (0xC) and dictionaries (0xD) refer to other objects by index; every
// other object is one value.
class BinaryMeasure {
 public:
  explicit BinaryMeasure(const std::string& bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  bool Run(std::size_t& depth, std::size_t& values) {
    if (size_ < kBinaryMagicSize + kTrailerSize) return false;
    const unsigned char* trailer = data_ + size_ - kTrailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    if (!IsIntegerSize(offsetSize_) || !IsIntegerSize(refSize_)) return false;
    objectCount_ = Unsigned(trailer + 8, 8);
    const std::uint64_t top = Unsigned(trailer + 16, 8);
    tableStart_ = Unsigned(trailer + 24, 8);
    const std::uint64_t tableEnd = size_ - kTrailerSize;
    if (objectCount_ == 0 || top >= objectCount_ || tableStart_ < kBinaryMagicSize ||
        tableStart_ > tableEnd || objectCount_ > (tableEnd - tableStart_) / offsetSize_) {
      return false;
    }
    return Walk(top, depth, values);
  }

 private:
  static constexpr std::size_t kTrailerSize = 32;

  // Sizes of offsets and references that every reader decodes alike.
  static bool IsIntegerSize(unsigned size) {
    return size == 1 || size == 2 || size == 3 || size == 4 || size == 8;
  }

  static std::uint64_t Unsigned(const unsigned char* at, unsigned size) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = (value << 8) | at[i];
    return value;
  }

  // A container: where its references start and how many there are.
  struct Container {
    std::uint64_t refsAt = 0;
    std::uint64_t refCount = 0;
  };

  // Decodes object `index`; `container` tells whether it refers to others.
  bool Object(std::uint64_t index, bool& container, Container& refs) const {
    const std::uint64_t offset = Unsigned(data_ + tableStart_ + index * offsetSize_, offsetSize_);
    if (offset < kBinaryMagicSize || offset >= tableStart_) return false;
    const unsigned marker = data_[offset];
    const unsigned type = marker >> 4;
    container = type == 0xA || type == 0xC || type == 0xD;
    if (!container) return true;
    std::uint64_t at = offset + 1;
    std::uint64_t count = marker & 0x0F;
    if (count == 0x0F) {  // the count follows as an integer object of 1, 2, 4 or 8 bytes
      if (at >= tableStart_) return false;
      const unsigned countMarker = data_[at];
      if ((countMarker >> 4) != 0x1 || (countMarker & 0x0F) > 3) return false;
      const unsigned width = 1u << (countMarker & 0x0F);
      if (tableStart_ - at - 1 < width) return false;
      count = Unsigned(data_ + at + 1, width);
      at += 1 + width;
    }
    const std::uint64_t perEntry = type == 0xD ? 2 : 1;  // a key and a value
    if (count > (tableStart_ - at) / refSize_ / perEntry) return false;
    refs.refsAt = at;
    refs.refCount = count * perEntry;
    return true;
  }

  std::uint64_t Ref(const Container& refs, std::uint64_t i) const {
    return Unsigned(data_ + refs.refsAt + i * refSize_, refSize_);
  }

  // Depth-first from the top object with a stack of its own. A container
  // referred to again counts again, as the parser copies it, but is measured
  // once; one that refers back to itself is refused.
  bool Walk(std::uint64_t top, std::size_t& depth, std::size_t& values) {
    struct Measured {
      bool done = false;
      std::size_t height = 0;  // levels from this object down, itself included
      std::size_t values = 0;
    };
    struct Frame {
      std::uint64_t index;
      Container refs;
      std::uint64_t next = 0;
      std::size_t height = 1;
      std::size_t values = 1;
    };
    std::unordered_map<std::uint64_t, Measured> measured;
    std::vector<Frame> stack;

    // Adds a measured child to the frame on top of the stack.
    auto addChild = [&](std::size_t height, std::size_t childValues) {
      Frame& parent = stack.back();
      parent.height = std::max(parent.height, height + 1);
      parent.values += childValues;
      return parent.height <= kMaxPlistDepth && parent.values <= kMaxPlistValues;
    };
    // Starts measuring `index`; a plain value is measured at once.
    auto enter = [&](std::uint64_t index) {
      bool container = false;
      Container refs;
      if (!Object(index, container, refs)) return false;
      if (!container) return addChild(1, 1);
      if (stack.size() >= kMaxPlistDepth || measured.size() >= kMaxPlistValues) return false;
      measured[index];  // open: met again below itself, it is a cycle
      stack.push_back(Frame{index, refs});
      return true;
    };

    bool container = false;
    Container refs;
    if (!Object(top, container, refs)) return false;
    if (!container) {
      depth = 1;
      values = 1;
      return true;
    }
    measured[top];
    stack.push_back(Frame{top, refs});
    for (;;) {
      Frame& frame = stack.back();
      if (frame.next < frame.refs.refCount) {
        const std::uint64_t child = Ref(frame.refs, frame.next++);
        if (child >= objectCount_) return false;
        const auto seen = measured.find(child);
        if (seen == measured.end()) {
          if (!enter(child)) return false;
        } else if (!seen->second.done || !addChild(seen->second.height, seen->second.values)) {
          return false;
        }
        continue;
      }
      const Frame done = frame;
      stack.pop_back();
      measured[done.index] = Measured{true, done.height, done.values};
      if (stack.empty()) {
        depth = done.height;
        values = done.values;
        return true;
      }
      if (!addChild(done.height, done.values)) return false;
    }
  }

  const unsigned char* data_;
  std::uint64_t size_;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t tableStart_ = 0;
};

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
  std::error_code error;
  if (!ReadRegularFile(path, kMaxDocumentBytes, FinalLink::kFollow, data, error)) {
    return (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
               ? PlistStatus::kMissingFile
               : PlistStatus::kUnreadable;
  }
  return Parse(data, out);
}

PlistStatus PlistDictionary::Parse(const std::string& bytes, PlistDictionary& out) {
  // The shortest list of either form is longer than the binary magic.
  if (bytes.size() < kBinaryMagicSize || bytes.size() > UINT32_MAX) return PlistStatus::kUnreadable;
  std::size_t depth = 0;
  std::size_t values = 0;
  if (!detail::MeasurePlist(bytes, depth, values)) return PlistStatus::kUnreadable;
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(bytes.size());
  // The form is told apart here, as the measure did, not left to the parser.
  if (IsBinary(bytes)) {
    plist_from_bin(bytes.data(), length, &root);
  } else {
    plist_from_xml(bytes.data(), length, &root);
  }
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
  if (fd.get() < 0) return Fail(error, ErrnoMessage("create temporary file", errno));

  const auto abandon = [&](const char* what, int saved) {
    ::unlink(temp.c_str());
    return Fail(error, ErrnoMessage(what, saved));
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

namespace detail {

bool MeasurePlist(const std::string& bytes, std::size_t& depth, std::size_t& values) {
  if (IsBinary(bytes)) return BinaryMeasure(bytes).Run(depth, values);
  return XmlMeasure(bytes).Run(depth, values);
}

}  // namespace detail

}  // namespace Quoventa::Platform
