// Fuzzes the XML-to-JSON converter. Beyond "no crash, no sanitizer report" it
// checks that the caller's text is never written, that the nesting walk never
// counts fewer levels than the parser builds, that the refusal beyond the cap
// holds, and that every result is a JSON object the JSON reader accepts.
#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/json_utils.h"
#include "common/xml2json/xml2json.h"
#include "fuzz_check.h"

namespace {

std::size_t TreeDepth(const rapidxml::xml_node<char>* node) {
  std::size_t deepest = 0;
  for (const auto* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() == rapidxml::node_element) {
      deepest = std::max(deepest, 1 + TreeDepth(child));
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const char* xml = input.c_str();  // the text ends at its first NUL, as for a caller
  const std::string before(xml);

  const std::string json = Xml2Json::xml2json(xml);
  CHECK(before == xml);

  const std::size_t depth = Xml2Json::detail::ElementNestingDepth(xml);
  if (depth > Xml2Json::kMaxElementDepth) {
    CHECK(json.empty());
    return 0;
  }

  std::vector<char> buffer(before.begin(), before.end());
  buffer.push_back('\0');
  auto document = std::make_unique<rapidxml::xml_document<char>>();
  bool parsed = true;
  try {
    document->parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    parsed = false;
  }
  CHECK(parsed == !json.empty());
  if (!parsed) return 0;
  CHECK(TreeDepth(document.get()) <= depth);

  Json::Value value;
  std::string error;
  CHECK(Quoventa::ZRTUtils::JsonUtils::QvuString2Json(json, value, error, "") && value.isObject());
  return 0;
}
