// TrustManager: the machine's trust level, read from the privacy property
// list "/Library/Application Support/Quoventa/Privacy.plist" (its string entry
// "TrustLevel": a decimal combination of the restriction bits, or -1 for
// zero trust).
#pragma once

#include <string>

namespace Quoventa::SysConfig {

// Folder of the privacy property list (trailing separator included), its file
// name and the key of the trust level.
inline const std::string kMacTrustFilePath = "/Library/Application Support/Quoventa/";
inline const std::string kPlistName = "Privacy.plist";
inline const std::string kInPropertyName = "TrustLevel";

// Result of GetTrustValue.
using TrustStatus = int;
inline constexpr TrustStatus kTrustStatusSuccess = 0;
inline constexpr TrustStatus kTrustStatusInvalidValue = 5;  // not a decimal integer
inline constexpr TrustStatus kTrustStatusReadFailed = 8;    // present but unreadable

class TrustManager {
 public:
  // The trust level of the machine.
  //  - No privacy file, no "TrustLevel" entry, or an empty one: trustValue = 0
  //    (no restriction) and kTrustStatusSuccess.
  //  - A decimal text: trustValue set from its leading number, kTrustStatusSuccess.
  //  - Text that holds no number or one out of range: kTrustStatusInvalidValue.
  //  - A file that is there but cannot be read as a property list with a
  //    dictionary at the top, or an entry that is no string:
  //    kTrustStatusReadFailed.
  // trustValue is unchanged on every failure; callers must treat a failure as
  // the most restrictive level, never as none.
  static TrustStatus GetTrustValue(int& trustValue);

  // True when the file at `path` can be opened for reading.
  static bool IsFileExists(const std::string& path);

  // The string entry `key` of the property list at `path`, as UTF-8; false
  // (value unchanged) when there is no readable dictionary, no entry, or an
  // entry of another type.
  static bool GetPlistData(const std::string& path, const std::string& key, std::string& value);

  // Base-10 conversion of the leading number of `text` (std::stoi: leading
  // white space skipped, trailing text ignored). Empty text: out = 0, true.
  // False with out unchanged when no number can be read or it is out of range.
  // Example: "5x" ⇒ 5; " -1" ⇒ -1; "abc" ⇒ false.
  static bool ConvertStringToInt(const std::string& text, int& out);
};

}  // namespace Quoventa::SysConfig
