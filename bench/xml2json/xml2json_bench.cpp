// Times one contender on one document, in a process of its own so that its
// peak memory is its own: `xml2json_bench ours|parse|straightforward FILE N`
// converts FILE N times and prints one line: the mean seconds per conversion,
// the peak resident memory the conversions added to the process (KiB) and the
// size of the result. "parse" is the RapidXml parse alone (of a copy, as the
// converters parse), the floor under every RapidXml-based converter.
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

  const long before = ResidentKib();
  std::size_t result = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (mode == "ours") {
      result = Xml2Json::xml2json(xml.c_str()).size();
    } else if (mode == "parse") {
      result = ParseOnly(xml.c_str());
    } else if (mode == "straightforward") {
      result = StraightforwardXmlToJson(xml.c_str()).size();
    } else {
      return 2;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %ld %zu\n", took.count() / rounds, PeakKib() - before, result);
  return 0;
}
