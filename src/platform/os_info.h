// Facts about the running OS and the user's preferences that the original
// platform's process information and user defaults answer.
#pragma once

#include <optional>
#include <string>

namespace Quoventa::Platform {

struct OsVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// The OS version: the "ProductVersion" string of
// SystemPath("/System/Library/CoreServices/SystemVersion.plist"), one to three
// dot-separated decimal fields, missing ones 0. nullopt (no answer) when the
// list, the key or a well-formed value is missing: a plain Linux machine has
// no OS version in the sense callers compare with the maker's minimums.
//
// Example: "14.2" ⇒ {14, 2, 0}; "10.15.7" ⇒ {10, 15, 7}; "14.x" ⇒ nullopt.
std::optional<OsVersion> OperatingSystemVersion();

// The user's locale preference in the form language_REGION: the first
// non-empty one of LC_ALL, LC_MESSAGES and LANG, with its codeset (".UTF-8")
// and modifier ("@euro") dropped. nullopt when none is set, or when the one
// that is set names the C or POSIX locale.
//
// Example: LANG "en_GB.UTF-8" ⇒ "en_GB"; LC_ALL "C", LANG "de_DE" ⇒ nullopt.
std::optional<std::string> LocalePreference();

// UTF-8 `text` as ISO Latin-1 bytes, as a preference string converts to a C
// string in that encoding. nullopt when `text` is not valid UTF-8 or holds a
// character above U+00FF.
//
// Example: "en_US" ⇒ "en_US"; "fr_\xC3\xA9" ⇒ "fr_\xE9"; "\xE2\x82\xAC" ⇒ nullopt.
std::optional<std::string> Utf8ToLatin1(const std::string& text);

}  // namespace Quoventa::Platform
