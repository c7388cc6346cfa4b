// Fuzzes the property-list reader on both forms, told apart by content as the
// reader does ("bplist00" starts the binary form). Beyond "no crash, no
// sanitizer report" it checks that the measure taken before parsing never
// counts fewer levels or values than the parser then builds, that what the
// measure refuses is refused, and that a list read gives its entries.
#include <plist/plist.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/property_list.h"
#include "fuzz_check.h"

namespace {

namespace Platform = Quoventa::Platform;

// Levels and values of a parsed tree, walked with a stack of its own; a
// dictionary's keys are values one level below it, as the parser builds them.
void Shape(plist_t root, std::size_t& depth, std::size_t& values) {
  depth = 0;
  values = 0;
  std::vector<std::pair<plist_t, std::size_t>> stack = {{root, 1}};
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    ++values;
    depth = std::max(depth, level);
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      const uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) stack.emplace_back(plist_array_get_item(node, i), level + 1);
    } else if (plist_get_node_type(node) == PLIST_DICT) {
      // Values only: the parser may leave a key of another type than a key
      // (an undecodable UTF-16 name), which asking for its text asserts on;
      // the reader never asks.
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, nullptr, &value);
        if (value == nullptr) break;
        ++values;  // the key
        depth = std::max(depth, level + 1);
        stack.emplace_back(value, level + 1);
      }
      std::free(iter);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Platform::PlistDictionary dictionary;
  const Platform::PlistStatus status = Platform::PlistDictionary::Parse(bytes, dictionary);
  CHECK(status == Platform::PlistStatus::kOk || status == Platform::PlistStatus::kUnreadable);

  std::size_t depth = 0;
  std::size_t values = 0;
  if (!Platform::detail::MeasurePlist(bytes, depth, values)) {
    CHECK(status == Platform::PlistStatus::kUnreadable);
    return 0;
  }
  CHECK(depth <= Platform::kMaxPlistDepth && values <= Platform::kMaxPlistValues);

  // The parser on its own, as the reader calls it, measured after the fact.
  if (size >= 8) {
    plist_t root = nullptr;
    if (bytes.compare(0, 8, "bplist00") == 0) {
      plist_from_bin(bytes.data(), static_cast<uint32_t>(size), &root);
    } else {
      plist_from_xml(bytes.data(), static_cast<uint32_t>(size), &root);
    }
    if (root != nullptr) {
      std::size_t built_depth = 0;
      std::size_t built_values = 0;
      Shape(root, built_depth, built_values);
      CHECK(built_depth <= depth && built_values <= values);
      CHECK((status == Platform::PlistStatus::kOk) == (plist_get_node_type(root) == PLIST_DICT));
      plist_free(root);
    } else {
      CHECK(status == Platform::PlistStatus::kUnreadable);
    }
  }

  if (status == Platform::PlistStatus::kOk) {
    for (const char* key : {"CFBundleShortVersionString", "CFBundleIdentifier", "CFBundleExecutable",
                            "Version", "Location", "List", "Count", ""}) {
      std::string value = "unchanged";
      const Platform::PlistStatus read = dictionary.GetString(key, value);
      CHECK(read == Platform::PlistStatus::kOk || value == "unchanged");
      CHECK((read != Platform::PlistStatus::kMissingKey) == dictionary.Contains(key));
    }
    // Changed and written back, as an update of a list does (in XML), and read
    // again. The binary form is only written: the parser's writer turns text
    // that is no UTF-8 into an empty UTF-16 string its reader then refuses.
    static const std::string path = "/tmp/qv-plist-fuzz-" + std::to_string(::getpid()) + ".plist";
    dictionary.SetString("Version", "9.9");
    // (A repeated key keeps its first value in memory and its last when read,
    // so the value is not compared; the XML text counts two levels and one
    // value more than the tree, which may cross a limit.)
    const bool nearLimit = depth + 2 > Platform::kMaxPlistDepth || values + 1 > Platform::kMaxPlistValues;
    if (dictionary.Save(path, Platform::PlistFormat::kXml) && !nearLimit) {
      Platform::PlistDictionary reread;
      CHECK(Platform::PlistDictionary::Load(path, reread) == Platform::PlistStatus::kOk &&
            reread.Contains("Version"));
    }
    (void)dictionary.Save(path, Platform::PlistFormat::kBinary);
    ::unlink(path.c_str());
  }
  return 0;
}
