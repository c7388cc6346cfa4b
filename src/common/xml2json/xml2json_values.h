// The XML-to-JSON conversion of single nodes into RapidJSON values, for
// callers that build a JSON document of their own from parsed XML. xml2json
// itself writes its text directly and does not use them; it gives the same
// result as converting each top-level node with xml2json_traverse_node.
#pragma once

#include <rapidjson/document.h>
#include <rapidxml/rapidxml.hpp>

namespace Xml2Json {

using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;

// Converts `node` and everything below it into `value`, by the rules of
// xml2json (see xml2json.h).
// WARNING: each repetition of a name among an element's children searches
// and rewrites that element's members, so the time grows with the square of
// the number of children; convert untrusted XML with xml2json.
void xml2json_traverse_node(rapidxml::xml_node<char>* node, rapidjson::Value& value,
                            Allocator& allocator);

// Appends one string member per attribute of `node` to `object`, in document order.
void xml2json_add_attributes(rapidxml::xml_node<char>* node, rapidjson::Value& object,
                             Allocator& allocator);

// Merges `child` into the first member `name` of `object` as an array (a
// non-array member becomes [old, child]) and moves that member to the end of
// `object`; the member that was last takes its former place. `child` is left
// null.
// Example: {"b":"1","c":"2"} with child "3" for "b" ⇒ {"c":"2","b":["1","3"]}
void xml2json_to_array_form(const char* name, rapidjson::Value& object, rapidjson::Value& child,
                            Allocator& allocator);

}  // namespace Xml2Json
