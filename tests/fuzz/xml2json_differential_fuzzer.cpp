// Differential fuzz target for the XML-to-JSON converter: its text must be the
// same, byte for byte, as the old converter's (xml2json_reference.cpp), which
// built a RapidJSON document. Also checks that the nesting count, stopped
// early at any limit, agrees with the full count up to that limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/xml2json/xml2json.h"
#include "fuzz_check.h"
#include "xml2json_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const char* xml = input.c_str();  // the text ends at its first NUL, as for a caller

  CHECK(Xml2Json::xml2json(xml) == Xml2JsonReference::Convert(xml));

  const std::size_t full = Xml2Json::detail::ElementNestingDepth(xml);
  const std::size_t limit = size == 0 ? 0 : data[0] % 8;
  const std::size_t stopped = Xml2Json::detail::ElementNestingDepth(xml, limit);
  CHECK(full <= limit ? stopped == full : (stopped == limit + 1));
  return 0;
}
