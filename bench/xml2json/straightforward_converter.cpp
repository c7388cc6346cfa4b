/*
 * Converts XML text to compact JSON in three steps: RapidXml parses a private copy into a node
 * tree, Convert walks that tree recursively into a RapidJSON value, and a Writer serializes the
 * whole document. Each top-level node becomes a member of the root object, keyed by its name. All
 * JSON strings are copied into the document's allocator, so nothing in the result points into the
 * parse buffer. A parse error gives an empty string rather than an exception.
 */
#include "straightforward_converter.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <vector>

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// Text and CDATA nodes become strings. An element with no attributes and no children becomes null.
// An element with no attributes and one text child becomes that text. Any other element becomes an
// object: its attributes as string members, and its children under their names. Non-element
// children go under "#value". For example, <a x="1"><b>2</b><b>3</b></a> gives
// {"x":"1","b":["2","3"]}.
void Convert(rapidxml::xml_node<>* node, rapidjson::Value& out, Allocator& a) {
  if (node->type() == rapidxml::node_data || node->type() == rapidxml::node_cdata) {
    out.SetString(node->value(), static_cast<rapidjson::SizeType>(node->value_size()), a);
    return;
  }
  // Attributes are added before the null and lone-text checks, but both checks require that there
  // are no attributes, so nothing added here is thrown away.
  out.SetObject();
  for (auto* at = node->first_attribute(); at != nullptr; at = at->next_attribute()) {
    out.AddMember(
        rapidjson::Value(at->name(), static_cast<rapidjson::SizeType>(at->name_size()), a),
        rapidjson::Value(at->value(), static_cast<rapidjson::SizeType>(at->value_size()), a), a);
  }
  rapidxml::xml_node<>* child = node->first_node();
  if (child == nullptr && node->first_attribute() == nullptr) {
    out.SetNull();
    return;
  }
  if (child != nullptr && node->first_attribute() == nullptr &&
      child->type() == rapidxml::node_data && child->next_sibling() == nullptr) {
    out.SetString(child->value(), static_cast<rapidjson::SizeType>(child->value_size()), a);
    return;
  }
  for (; child != nullptr; child = child->next_sibling()) {
    const bool text = child->type() != rapidxml::node_element;
    const char* name = text ? "#value" : child->name();
    // 6 is the length of "#value".
    const auto size = static_cast<rapidjson::SizeType>(text ? 6 : child->name_size());
    rapidjson::Value value;
    Convert(child, value, a);
    // The key is looked up through a non-copying StringRef, and the search is linear over the
    // members already added. That makes elements with many distinctly named children quadratic.
    auto member = out.FindMember(rapidjson::Value(rapidjson::StringRef(name, size)));
    if (member == out.MemberEnd()) {
      out.AddMember(rapidjson::Value(name, size, a), value, a);
      continue;
    }
    // The first repeat of a name turns the existing single value into a one-element array. Further
    // repeats append to it, so document order is kept.
    if (!member->value.IsArray()) {
      rapidjson::Value array(rapidjson::kArrayType);
      array.PushBack(member->value, a);
      member->value = array;
    }
    member->value.PushBack(value, a);
  }
}

}  // namespace

std::string StraightforwardXmlToJson(const char* xml) {
  // The terminator is copied too, because RapidXml parses a zero-terminated buffer in place and
  // rewrites it. The caller's string is left untouched.
  std::vector<char> buffer(xml, xml + std::strlen(xml) + 1);
  rapidxml::xml_document<> document;
  try {
    // Default flags translate entities and drop comment and declaration nodes. Comments in the
    // input therefore never reach the JSON.
    document.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return std::string();
  }
  rapidjson::Document json(rapidjson::kObjectType);
  for (auto* node = document.first_node(); node != nullptr; node = node->next_sibling()) {
    rapidjson::Value value;
    Convert(node, value, json.GetAllocator());
    json.AddMember(
        rapidjson::Value(node->name(), static_cast<rapidjson::SizeType>(node->name_size()),
                         json.GetAllocator()),
        value, json.GetAllocator());
  }
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  json.Accept(writer);
  return std::string(text.GetString(), text.GetSize());
}
