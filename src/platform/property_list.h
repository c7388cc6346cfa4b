// Property lists (XML and binary) with a dictionary at the top: the one reader
// and writer through which the system reads and changes every property list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Quoventa::Platform {

// What a read found. Each function below names the values it can give.
enum class PlistStatus {
  kOk,           // the value was read
  kMissingFile,  // nothing at the path (or a parent folder is missing)
  kUnreadable,   // an entry is there, but it is no readable property list with a dictionary at the top
  kMissingKey,   // the dictionary has no entry for the key
  kNotString,    // the entry holds a value of another type (number, bool, array, ...)
};

// Stable name of a status for test output and log lines ("ok", "missing file", ...).
const char* PlistStatusName(PlistStatus status);

// The limits of a list that is read. The parser builds and frees a list by
// recursion, one level per nested container, and copies a value for each
// reference to it, so a few hundred bytes can stand for gigabytes: a list is
// measured before it is parsed and refused beyond either limit.
inline constexpr std::size_t kMaxPlistDepth = 512;        // nested values, the top one included
inline constexpr std::size_t kMaxPlistValues = 1u << 20;  // values, dictionary keys included

// The on-disk forms a dictionary can be written in.
enum class PlistFormat { kXml, kBinary };

// A property-list dictionary in memory. Entries of every type are kept as they
// were read, so a dictionary that is loaded, changed and saved again loses
// nothing but what was changed. Move-only.
class PlistDictionary {
 public:
  // An empty dictionary.
  PlistDictionary();
  ~PlistDictionary();
  PlistDictionary(PlistDictionary&&) noexcept;
  PlistDictionary& operator=(PlistDictionary&&) noexcept;
  PlistDictionary(const PlistDictionary&) = delete;
  PlistDictionary& operator=(const PlistDictionary&) = delete;

  // Reads the property list at `path` (XML or binary, told apart by content;
  // links are followed). Gives kOk, kMissingFile or kUnreadable (a folder, a
  // FIFO or device, a file too large, not a property list, one nested deeper
  // or holding more values than the limits below, or a top-level value that is
  // not a dictionary). `out` is replaced only on kOk.
  [[nodiscard]] static PlistStatus Load(const std::string& path, PlistDictionary& out);

  // The same for the bytes of a property list in memory: kOk or kUnreadable.
  [[nodiscard]] static PlistStatus Parse(const std::string& bytes, PlistDictionary& out);

  // The string entry `key`, as UTF-8 text. Gives kOk, kMissingKey or
  // kNotString; `value` is written only on kOk (an empty string is a value).
  [[nodiscard]] PlistStatus GetString(const std::string& key, std::string& value) const;

  // True when the dictionary has an entry for `key`, of any type.
  bool Contains(const std::string& key) const;

  // Sets `key` to a string or an unsigned integer, replacing an earlier entry
  // of any type. Property lists hold C strings: text after a NUL character in
  // `key` or `value` is not stored.
  void SetString(const std::string& key, const std::string& value);
  void SetInteger(const std::string& key, uint64_t value);

  // Writes the dictionary to `path` atomically: into a new file beside it,
  // which then replaces `path` by a rename, so a reader sees the old list or
  // the new one and never a part. A link at `path` is replaced, not followed.
  // The parent folder must exist. The new file keeps the mode of the file it
  // replaces, or gets 0666 less the process's file-creation mask. On failure
  // `path` is unchanged, nothing is left beside it, and `error` (when given)
  // holds "what: reason".
  [[nodiscard]] bool Save(const std::string& path, PlistFormat format,
                          std::string* error = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The string entry `key` of the property list at `path`: Load, then GetString.
// Gives any status; `value` is written only on kOk.
//
// Example: a jorv.plist holding Version = "2.5.1" ⇒ kOk, value "2.5.1";
//          Version stored as <integer>2</integer> ⇒ kNotString, value unchanged.
[[nodiscard]] PlistStatus ReadPlistString(const std::string& path, const std::string& key,
                                          std::string& value);

// ---- End of public API ---------------------------------------------------

namespace detail {

// How deep and how large the tree is that the parser would build from `bytes`:
// `depth` nested values (the top one is 1) and `values` values in all, each at
// least as many as the parser builds. Measured without building anything and
// without recursion. False, with the figures unset, for a list beyond
// kMaxPlistDepth or kMaxPlistValues, and for one whose structure the measure
// cannot follow exactly as the parser would (refused as well).
[[nodiscard]] bool MeasurePlist(const std::string& bytes, std::size_t& depth, std::size_t& values);

}  // namespace detail

}  // namespace Quoventa::Platform
