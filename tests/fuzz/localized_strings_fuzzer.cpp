// Fuzzes the localized strings file: the input becomes "strings.json" in a
// folder beside the fuzzer, which LocalizedStringUtils loads as the alert
// does. Beyond "no crash, no sanitizer report" it checks that every scalar
// member of an object file is found under its name with jsoncpp's text of it,
// and that a file that does not parse loads nothing.
#include <json/json.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "common/source/zrt_utils/xplat/json_utils.h"
#include "common/source/zrt_utils/xplat/localized_string_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils.h"
#include "fuzz_check.h"

namespace {

using namespace Quoventa::ZRTUtils;

// The strings folder, relative to the program's folder as the alert gives it:
// enough ".." to reach the root, then the temporary folder (a memory file
// system with TMPDIR=/dev/shm keeps the runs fast), one per process so that
// parallel jobs do not share files.
const std::string& Folder() {
  static const std::string folder = [] {
    std::string up;
    for (int i = 0; i < 64; ++i) up += "../";
    const boost::filesystem::path temporary = boost::filesystem::temp_directory_path();
    return up + temporary.relative_path().string() + "/qv-strings-fuzz-" + std::to_string(::getpid());
  }();
  return folder;
}

boost::filesystem::path Host() {
  return boost::filesystem::path(ProcessUtils::GetAppParentPath("")) / Folder();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    // No locale preference: the file lies directly in the folder.
    ::setenv("LC_ALL", "C", 1);
    LogUtils::SetupLog("fuzz", [](int, const char* text) { CHECK(text != nullptr); });
    boost::filesystem::create_directories(Host());
    std::atexit([] {
      boost::system::error_code ignored;
      boost::filesystem::remove_all(Host(), ignored);
    });
    return true;
  }();
  (void)ready;

  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out((Host() / "strings.json").string(), std::ios::binary | std::ios::trunc);
    out << text;
    CHECK(static_cast<bool>(out));
  }
  LocalizedStringUtils strings;
  strings.Initialize(Folder(), "tag");

  Json::Value root;
  std::string error;
  const bool parsed = JsonUtils::QvuString2Json(text, root, error, "");
  if (!parsed) {
    CHECK(strings.GetLocalizedString("Close", "").empty());
    return 0;
  }
  int checked = 0;
  for (auto member = root.begin(); member != root.end() && checked < 16; ++member, ++checked) {
    if (member->isObject() || member->isArray()) continue;
    const std::string key = root.isArray() ? std::to_string(member.index()) : member.name();
    CHECK(strings.GetLocalizedString(key, "") == member->asString());
  }
  CHECK(strings.GetLocalizedSupportMUrl("https://x/").rfind("https://x/", 0) == 0);
  return 0;
}
