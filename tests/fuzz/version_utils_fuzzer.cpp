// Fuzzes the version comparison with two texts cut from the input at its
// first line break. Beyond "no crash" it checks that the comparison is
// antisymmetric and reflexive and agrees with the helpers built on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/version_utils.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Quoventa::ZRTUtils;
  // A listener, so that the log lines are composed as in a running program.
  static const bool listening = [] {
    LogUtils::SetupLog("fuzz", [](int, const char* text) { CHECK(text != nullptr); });
    return true;
  }();
  (void)listening;

  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string first = input.substr(0, cut);
  const std::string second = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  const int forward = VersionUtils::CompareVersions(first, second, "tag");
  const int backward = VersionUtils::CompareVersions(second, first, "tag");
  CHECK(forward >= -1 && forward <= 1);
  CHECK(forward == -backward);
  CHECK(VersionUtils::CompareVersions(first, first, "tag") == 0);
  CHECK(VersionUtils::IsBiggerThan(first, second) == (forward == 1));
  CHECK(VersionUtils::IsEqual(first, second) == (forward == 0));
  CHECK(VersionUtils::IsBiggerThanOrEqual(first, second) == (forward >= 0));
  CHECK(VersionUtils::GetHighestVersion({first, second}, "") == (forward >= 0 ? first : second));
  VersionUtils::IsValidVersionString(first, "");
  return 0;
}
