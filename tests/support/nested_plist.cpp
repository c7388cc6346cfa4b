// Deep property lists for tests.
#include "support/nested_plist.h"

#include <cstdint>

namespace QvTest {

namespace {

// Big-endian `value` in `width` bytes.
void Append(std::string& out, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An object marker with its count: in the low four bits, or after 0xF as a
// four-byte integer object.
void Marker(std::string& out, unsigned type, std::size_t count) {
  if (count < 15) {
    out += static_cast<char>((type << 4) | count);
  } else {
    out += static_cast<char>((type << 4) | 0xF);
    out += static_cast<char>(0x12);
    Append(out, count, 4);
  }
}

// References and offsets are four bytes wide.
constexpr unsigned kWidth = 4;

std::string AsciiString(const std::string& text) {
  std::string object;
  Marker(object, 0x5, text.size());
  return object + text;
}

}  // namespace

std::string NestedXmlPlist(const PlistStrings& strings, std::size_t levels) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict>";
  for (const auto& [key, value] : strings) {
    text += "<key>" + key + "</key><string>" + value + "</string>";
  }
  text += "<key>Nested</key>";
  text.reserve(text.size() + levels * 15 + 32);
  for (std::size_t i = 0; i + 1 < levels; ++i) text += "<array>";
  if (levels > 0) text += "<array/>";
  for (std::size_t i = 0; i + 1 < levels; ++i) text += "</array>";
  return text + "</dict></plist>\n";
}

std::string NestedBinaryPlist(const PlistStrings& strings, std::size_t levels, bool shared) {
  // Objects: 0 the dictionary, then each key and value, then "Nested" and the
  // arrays, outermost first.
  std::vector<std::string> objects(1);
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> values;
  for (const auto& [key, value] : strings) {
    keys.push_back(objects.size());
    objects.push_back(AsciiString(key));
    values.push_back(objects.size());
    objects.push_back(AsciiString(value));
  }
  keys.push_back(objects.size());
  objects.push_back(AsciiString("Nested"));
  values.push_back(objects.size());
  for (std::size_t level = 0; level < levels; ++level) {
    const std::uint64_t next = objects.size() + 1;
    std::string array;
    if (level + 1 == levels) {
      Marker(array, 0xA, 0);
    } else {
      Marker(array, 0xA, shared ? 2 : 1);
      Append(array, next, kWidth);
      if (shared) Append(array, next, kWidth);
    }
    objects.push_back(std::move(array));
  }
  Marker(objects[0], 0xD, keys.size());
  for (const std::uint64_t ref : keys) Append(objects[0], ref, kWidth);
  for (const std::uint64_t ref : values) Append(objects[0], ref, kWidth);

  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::uint64_t table = out.size();
  for (const std::uint64_t offset : offsets) Append(out, offset, kWidth);
  out += std::string(6, '\0');
  out += static_cast<char>(kWidth);  // offset size
  out += static_cast<char>(kWidth);  // reference size
  Append(out, objects.size(), 8);
  Append(out, 0, 8);  // the top object
  Append(out, table, 8);
  return out;
}

}  // namespace QvTest
