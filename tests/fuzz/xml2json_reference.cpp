// The converter as it was before it wrote its text directly: parse with
// RapidXml, build a RapidJSON document from the library's node conversion
// (which moves a repeated name's member to the end on each repetition), write
// it. The nesting cap is checked with the library's own pre-count, run to the
// end of the text as it used to be. Kept only as the oracle of the
// differential fuzz target.
#include "xml2json_reference.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <memory>
#include <vector>

#include "common/xml2json/xml2json.h"
#include "common/xml2json/xml2json_values.h"

namespace Xml2JsonReference {

using Xml2Json::Allocator;
using Xml2Json::xml2json_traverse_node;

constexpr int kParseFlags = 0;

namespace {

rapidjson::Value StringOf(const char* text, std::size_t size, Allocator& allocator) {
  return rapidjson::Value(text, static_cast<rapidjson::SizeType>(size), allocator);
}

}  // namespace

std::string Convert(const char* xml) {
  if (Xml2Json::detail::ElementNestingDepth(xml) > Xml2Json::kMaxElementDepth) return std::string();

  // The parser writes terminators and expanded references into its input.
  std::vector<char> buffer(xml, xml + std::strlen(xml) + 1);
  auto document = std::make_unique<rapidxml::xml_document<char>>();
  try {
    document->parse<kParseFlags>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return std::string();
  }

  rapidjson::Document json;
  json.SetObject();
  Allocator& allocator = json.GetAllocator();
  for (rapidxml::xml_node<char>* node = document->first_node(); node != nullptr;
       node = node->next_sibling()) {
    rapidjson::Value converted;
    xml2json_traverse_node(node, converted, allocator);
    json.AddMember(StringOf(node->name(), node->name_size(), allocator), converted, allocator);
  }

  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  json.Accept(writer);
  return std::string(text.GetString(), text.GetSize());
}

}  // namespace Xml2JsonReference
