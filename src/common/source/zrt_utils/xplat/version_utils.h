// VersionUtils: comparing and building dotted version texts such as
// "2.19.0.5". Stateless free functions; none throws for any text content.
//
// A version text is fields separated by "." (every dot separates; no
// pre-release or build suffixes). For comparison each field is read as a
// signed 32-bit decimal number the way StringUtils::StringToInt reads it.
#pragma once

#include <string>
#include <vector>

namespace Quoventa::ZRTUtils::VersionUtils {

// -1 when `first` is lower than `second`, 1 when higher, 0 when they count as
// equal. Empty fields read as "0" and the shorter text is padded with "0"
// fields. A field is read by its leading number ("2a" reads 2, "07" reads 7);
// at a position where either field has no readable number (such as "x", or a
// value outside 32 bits) the two fields count as equal, and StringToInt writes
// one Warn line for the first field it could not read there (`first`'s field
// is read before `second`'s). No line of its own.
// WARNING: malformed texts compare without complaint; test them with
// IsValidVersionString first when they must be rejected.
// Example: ("1.9", "1.16") ⇒ -1; ("1.16", "1.16.0") ⇒ 0; ("1.x", "1.5") ⇒ 0 and one Warn line.
int CompareVersions(const std::string& first, const std::string& second, const std::string& tag);

// CompareVersions(first, second, "") == 1.
bool IsBiggerThan(const std::string& first, const std::string& second);

// CompareVersions(first, second, "") == 0.
bool IsEqual(const std::string& first, const std::string& second);

// CompareVersions(first, second, "") is 0 or 1.
bool IsBiggerThanOrEqual(const std::string& first, const std::string& second);

// A copy of the highest entry by CompareVersions; of entries that compare
// equal the earliest wins; an empty list gives the empty text.
// Example: {"1.16", "1.16.0", "1.15"} ⇒ "1.16"; {"1.2", "1.10"} ⇒ "1.10".
std::string GetHighestVersion(const std::vector<std::string>& versions, const std::string& tag);

// The numbers in decimal joined with "."; an empty list gives the empty text.
// Example: {2, 19, 0, 5} ⇒ "2.19.0.5".
std::string CreateVersionString(const std::vector<unsigned int>& parts, const std::string& tag);

// True when every "."-separated field is a non-empty run of the digits 0-9.
// At the first bad field: false and one Warn line
// "[ IsValidVersionString ]  Version field: <field> is not valid! ".
// Example: "2.19.0.5", "01.002" ⇒ true; "1.2a", "", "1..2", "1.2.", " 1" ⇒ false.
bool IsValidVersionString(const std::string& version, const std::string& tag);

}  // namespace Quoventa::ZRTUtils::VersionUtils
