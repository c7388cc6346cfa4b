// The XML-to-JSON converter as it was before it wrote its text directly: it
// builds a RapidJSON document, moving a repeated name's member to the end on
// each repetition. Kept only as the oracle of the differential fuzz target,
// which checks that the converter's output is the same byte for byte.
#pragma once

#include <string>

namespace Xml2JsonReference {

// What Xml2Json::xml2json returned for `xml`, by the old algorithm.
std::string Convert(const char* xml);

}  // namespace Xml2JsonReference
