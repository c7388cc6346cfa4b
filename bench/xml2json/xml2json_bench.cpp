// Times one contender on one document, in a process of its own so that its
// peak memory is its own: `xml2json_bench ours|parse|straightforward FILE N`
// converts FILE once, then N more times, and prints one line: the seconds of
// the first conversion (cold: all its memory is new to the process), the mean
// seconds of the N others (warm), the peak resident memory the conversions
// added to the process (KiB) and the size of the result. "parse" is the
// RapidXml parse alone (of a copy, as the converters parse), the floor under
// every RapidXml-based converter.
#include <sys/resource.h>
#include <unistd.h>

#include <rapidxml/rapidxml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/xml2json/xml2json.h"
#include "straightforward_converter.h"

namespace {

long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::size_t ParseOnly(const char* xml) {
  std::vector<char> buffer(xml, xml + std::strlen(xml) + 1);
  rapidxml::xml_document<> document;
  document.parse<0>(buffer.data());
  return document.first_node() != nullptr ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ours|parse|straightforward FILE ROUNDS\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int rounds = std::atoi(argv[3]);
  if (!in.good() && !in.eof()) return 2;

  const auto convert = [&]() -> std::size_t {
    if (mode == "ours") return Xml2Json::xml2json(xml.c_str()).size();
    if (mode == "parse") return ParseOnly(xml.c_str());
    if (mode == "straightforward") return StraightforwardXmlToJson(xml.c_str()).size();
    std::exit(2);
  };

  const long before = ResidentKib();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::size_t result = convert();
  const std::chrono::duration<double> cold = Clock::now() - start;
  const auto warm_start = Clock::now();
  for (int i = 0; i < rounds; ++i) result = convert();
  const std::chrono::duration<double> warm = Clock::now() - warm_start;
  std::printf("%.6f %.6f %ld %zu\n", cold.count(), warm.count() / rounds, PeakKib() - before,
              result);
  return 0;
}
