// Fuzzes the asset-file version readers on files of the input's bytes. The
// first byte picks the kind (font, colour profile, ICU data, CMap) and the
// rest is the file. Beyond "no crash, no sanitizer report" it checks that
// every result is one of the reader's codes, that the version is written only
// on success, and that GetFileVersion agrees with the reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <boost/filesystem.hpp>

#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "fuzz_check.h"

namespace {

using Quoventa::ZRTUtils::FileUtils;

using Reader = int (*)(const std::string&, std::string&, const std::string&);

struct Kind {
  const char* relative;  // below the run's folder: the name decides the kind
  Reader reader;
  std::set<int> codes;
};

const Kind kKinds[] = {
    {"Fonts/a.ttf", &FileUtils::GetFontVersion, {0, 2, 5, 30, 31, 32}},
    {"profiles/a.icc", &FileUtils::GetColorProfileVersion, {0, 2, 5, 33}},
    {"icu/a.dat", &FileUtils::GetICUFileVersion, {0, 2, 5, 34}},
    {"CMap/a", &FileUtils::GetCMAPFileVersion, {0, 2, 5, 35}},
};

// A folder of this run's own, so that parallel jobs do not share files.
const boost::filesystem::path& Folder() {
  static const boost::filesystem::path folder = [] {
    const boost::filesystem::path made = boost::filesystem::temp_directory_path() /
                                         ("qv-asset-fuzz-" + std::to_string(::getpid()));
    for (const Kind& kind : kKinds) {
      boost::filesystem::create_directories((made / kind.relative).parent_path());
    }
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool listening = [] {
    Quoventa::ZRTUtils::LogUtils::SetupLog("fuzz", [](int, const char* text) { CHECK(text != nullptr); });
    Folder();  // made before the clean-up is registered, so it is gone only after it
    std::atexit([] {
      boost::system::error_code ignored;
      boost::filesystem::remove_all(Folder(), ignored);
    });
    return true;
  }();
  (void)listening;
  if (size == 0) return 0;

  const Kind& kind = kKinds[data[0] % 4];
  const std::string path = (Folder() / kind.relative).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    CHECK(static_cast<bool>(out));
  }

  std::string version = "unchanged";
  const int code = kind.reader(path, version, "tag");
  CHECK(kind.codes.count(code) == 1);
  CHECK(code == 0 ? !version.empty() && version != "unchanged" : version == "unchanged");
  FileUtils files;
  CHECK(files.GetFileVersion(path, "tag") == (code == 0 ? version : std::string()));
  return 0;
}
