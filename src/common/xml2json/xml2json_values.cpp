// Single XML nodes converted into RapidJSON values, member by member.
#include "common/xml2json/xml2json_values.h"

#include <iostream>
#include <map>
#include <string>

#include "common/xml2json/xml2json.h"

namespace Xml2Json {

namespace {

// Copies `size` bytes into the allocator's pool, so the value neither points into the XML buffer
// nor needs the text to end in NUL.
rapidjson::Value StringOf(const char* text, std::size_t size, Allocator& allocator) {
  return rapidjson::Value(text, static_cast<rapidjson::SizeType>(size), allocator);
}

// Plain text and CDATA are both treated as text, so either becomes a JSON string.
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

// `seen` counts only child names, not attributes. The first child of a name is appended as a new
// member even when an attribute already has that name, which gives a duplicate. Each later child
// of that name goes through xml2json_to_array_form, which merges into the first member of that
// name. Example: <b>1</b><b>2</b><b>3</b> gives "1", then ["1","2"], then ["1","2","3"].
void AddChildren(rapidxml::xml_node<char>* element, rapidjson::Value& value, Allocator& allocator) {
  std::map<std::string, int> seen;
  for (rapidxml::xml_node<char>* child = element->first_node(); child != nullptr;
       child = child->next_sibling()) {
    std::string name;
    if (IsText(child)) {
      name = xml2json_text_additional_name;
    } else if (child->type() == rapidxml::node_element) {
      name.assign(child->name(), child->name_size());
    } else {
      // Comments, declarations and other node kinds are left out of the object.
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

void xml2json_traverse_node(rapidxml::xml_node<char>* node, rapidjson::Value& value,
                            Allocator& allocator) {
  // An object by default, so a node of another kind leaves {} behind.
  value.SetObject();
  if (IsText(node)) {
    value = StringOf(node->value(), node->value_size(), allocator);
    return;
  }
  if (node->type() != rapidxml::node_element) {
    std::cerr << "err data!!" << std::endl;
    return;
  }

  // A lone CDATA child does not count here. It reaches AddChildren and becomes {"#value": text}.
  const rapidxml::xml_node<char>* text = OnlyTextChild(node);
  // "#value" is added before the attributes, so it is the first member. An element with attributes
  // but no children is an object of attributes only.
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
                     StringOf(attribute->value(), attribute->value_size(), allocator), allocator);
  }
}

void xml2json_to_array_form(const char* name, rapidjson::Value& object, rapidjson::Value& child,
                            Allocator& allocator) {
  // FindMember returns the first member of that name, which may be an attribute.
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
    // PushBack moves the old value into the array and leaves the member null until it is removed.
    array.PushBack(member->value, allocator);
  }
  array.PushBack(child, allocator);
  // Removing by iterator moves the object's last member into the freed slot. That is why the
  // merged array, appended next, ends up last.
  object.RemoveMember(member);
  object.AddMember(rapidjson::Value(name, allocator), array, allocator);
}

}  // namespace Xml2Json
