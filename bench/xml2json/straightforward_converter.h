// A straightforward XML-to-JSON converter, the benchmark's yardstick: RapidXml
// builds a tree, RapidJSON a document, which is then written out.
#pragma once

#include <string>

std::string StraightforwardXmlToJson(const char* xml);
