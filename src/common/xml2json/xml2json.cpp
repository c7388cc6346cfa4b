// The XML-to-JSON converter: RapidXml parses, RapidJSON builds and writes.
#include "common/xml2json/xml2json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace Xml2Json {

namespace {

// Parse flags 0: the parser's defaults (no comment, declaration, doctype or PI
// nodes; references expanded; closing tag names not compared).
constexpr int kParseFlags = 0;

// Character classes exactly as the parser draws them.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNodeNameChar(char c) {
  return c != '\0' && !IsXmlSpace(c) && c != '/' && c != '>' && c != '?';
}

bool IsAttributeNameChar(char c) {
  return IsNodeNameChar(c) && c != '<' && c != '=' && c != '!';
}

void SkipSpace(const char*& p) {
  while (IsXmlSpace(*p)) ++p;
}

// Moves `p` past the next `end`; false (p at the terminator) when there is none.
bool SkipPast(const char*& p, const char* end) {
  const char* found = std::strstr(p, end);
  if (found == nullptr) return false;
  p = found + std::strlen(end);
  return true;
}

bool StartsWith(const char* p, const char* prefix) {
  return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// After "<!DOCTYPE ": up to the closing ">", skipping bracketed parts by depth.
bool SkipDoctype(const char*& p) {
  while (*p != '>') {
    if (*p == '\0') return false;
    if (*p == '[') {
      ++p;
      for (int depth = 1; depth > 0; ++p) {
        if (*p == '\0') return false;
        if (*p == '[') ++depth;
        if (*p == ']') --depth;
      }
    } else {
      ++p;
    }
  }
  ++p;
  return true;
}

// After "<!" or "<?": skips a node that never becomes part of the tree.
bool SkipMarkup(const char*& p) {
  const bool instruction = *p == '?';
  ++p;
  if (instruction) return SkipPast(p, "?>");
  if (StartsWith(p, "--")) {
    p += 2;
    return SkipPast(p, "-->");
  }
  if (StartsWith(p, "[CDATA[")) {
    p += 7;
    return SkipPast(p, "]]>");
  }
  if (StartsWith(p, "DOCTYPE") && IsXmlSpace(p[7])) {
    p += 8;
    return SkipDoctype(p);
  }
  return SkipPast(p, ">");
}

// After "<" and the element name: the attributes and the tag's end. Sets
// `opens` when the element has contents (">"), clears it for "/>".
bool SkipTagRest(const char*& p, bool& opens) {
  SkipSpace(p);
  while (IsAttributeNameChar(*p)) {
    while (IsAttributeNameChar(*p)) ++p;
    SkipSpace(p);
    if (*p != '=') return false;
    ++p;
    SkipSpace(p);
    const char quote = *p;
    if (quote != '\'' && quote != '"') return false;
    ++p;
    while (*p != '\0' && *p != quote) ++p;
    if (*p != quote) return false;
    ++p;
    SkipSpace(p);
  }
  if (*p == '>') {
    ++p;
    opens = true;
    return true;
  }
  if (p[0] == '/' && p[1] == '>') {
    p += 2;
    opens = false;
    return true;
  }
  return false;
}

rapidjson::Value StringOf(const char* text, std::size_t size, Allocator& allocator) {
  return rapidjson::Value(text, static_cast<rapidjson::SizeType>(size), allocator);
}

bool IsText(const rapidxml::xml_node<char>* node) {
  return node->type() == rapidxml::node_data || node->type() == rapidxml::node_cdata;
}

// The element's one child when that child is plain text (not CDATA).
const rapidxml::xml_node<char>* OnlyTextChild(const rapidxml::xml_node<char>* element) {
  const rapidxml::xml_node<char>* child = element->first_node();
  if (child != nullptr && child->type() == rapidxml::node_data &&
      child->next_sibling() == nullptr) {
    return child;
  }
  return nullptr;
}

void AddChildren(rapidxml::xml_node<char>* element, rapidjson::Value& value,
                 Allocator& allocator) {
  std::map<std::string, int> seen;
  for (rapidxml::xml_node<char>* child = element->first_node(); child != nullptr;
       child = child->next_sibling()) {
    std::string name;
    if (IsText(child)) {
      name = xml2json_text_additional_name;
    } else if (child->type() == rapidxml::node_element) {
      name.assign(child->name(), child->name_size());
    } else {
      continue;
    }
    rapidjson::Value converted;
    xml2json_traverse_node(child, converted, allocator);
    if (++seen[name] == 1) {
      value.AddMember(StringOf(name.data(), name.size(), allocator), converted, allocator);
    } else {
      xml2json_to_array_form(name.c_str(), value, converted, allocator);
    }
  }
}

}  // namespace

namespace detail {

std::size_t ElementNestingDepth(const char* xml) {
  const char* p = xml;
  if (StartsWith(p, "\xEF\xBB\xBF")) p += 3;
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (;;) {
    if (depth == 0) {
      SkipSpace(p);
      if (*p != '<') return deepest;  // the end, or text outside any element
    } else {
      while (*p != '\0' && *p != '<') ++p;  // element text
      if (*p == '\0') return deepest;
    }
    ++p;  // '<'
    if (depth > 0 && *p == '/') {
      ++p;
      while (IsNodeNameChar(*p)) ++p;
      SkipSpace(p);
      if (*p != '>') return deepest;
      ++p;
      --depth;
      continue;
    }
    if (*p == '?' || *p == '!') {
      if (!SkipMarkup(p)) return deepest;
      continue;
    }
    const char* name = p;
    while (IsNodeNameChar(*p)) ++p;
    if (p == name) return deepest;
    bool opens = false;
    if (!SkipTagRest(p, opens)) return deepest;
    deepest = std::max(deepest, depth + 1);
    if (opens) ++depth;
  }
}

}  // namespace detail

std::string xml2json(const char* xml) {
  if (detail::ElementNestingDepth(xml) > kMaxElementDepth) return std::string();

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

void xml2json_traverse_node(rapidxml::xml_node<char>* node, rapidjson::Value& value,
                            Allocator& allocator) {
  value.SetObject();
  if (IsText(node)) {
    value = StringOf(node->value(), node->value_size(), allocator);
    return;
  }
  if (node->type() != rapidxml::node_element) {
    std::cerr << "err data!!" << std::endl;
    return;
  }

  const rapidxml::xml_node<char>* text = OnlyTextChild(node);
  if (node->first_attribute() != nullptr) {
    if (text != nullptr) {
      value.AddMember(rapidjson::StringRef(xml2json_text_additional_name),
                      StringOf(text->value(), text->value_size(), allocator), allocator);
      xml2json_add_attributes(node, value, allocator);
      return;
    }
    xml2json_add_attributes(node, value, allocator);
    if (node->first_node() == nullptr) return;
  } else if (node->first_node() == nullptr) {
    value.SetNull();
    return;
  } else if (text != nullptr) {
    value = StringOf(text->value(), text->value_size(), allocator);
    return;
  }
  AddChildren(node, value, allocator);
}

void xml2json_add_attributes(rapidxml::xml_node<char>* node, rapidjson::Value& object,
                             Allocator& allocator) {
  for (rapidxml::xml_attribute<char>* attribute = node->first_attribute(); attribute != nullptr;
       attribute = attribute->next_attribute()) {
    object.AddMember(StringOf(attribute->name(), attribute->name_size(), allocator),
                     StringOf(attribute->value(), attribute->value_size(), allocator),
                     allocator);
  }
}

void xml2json_to_array_form(const char* name, rapidjson::Value& object, rapidjson::Value& child,
                            Allocator& allocator) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd()) {
    object.AddMember(rapidjson::Value(name, allocator), child, allocator);
    return;
  }
  rapidjson::Value array;
  if (member->value.IsArray()) {
    array = member->value;  // moves; the member is removed below
  } else {
    array.SetArray();
    array.PushBack(member->value, allocator);
  }
  array.PushBack(child, allocator);
  object.RemoveMember(member);
  object.AddMember(rapidjson::Value(name, allocator), array, allocator);
}

}  // namespace Xml2Json
