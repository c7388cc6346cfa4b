// Property lists nested as deep as a test wants, in XML and in binary form,
// made by hand: a writer that recurses could not make them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace QvTest {

using PlistStrings = std::vector<std::pair<std::string, std::string>>;

// An XML list whose top dictionary holds the string entries `strings` and,
// under the key "Nested", `levels` (at least 1) arrays one inside the other.
// Example: NestedXmlPlist({{"A", "1"}}, 2) holds
//          <key>A</key><string>1</string><key>Nested</key><array><array/></array>.
std::string NestedXmlPlist(const PlistStrings& strings, std::size_t levels);

// The same in binary form. With `shared`, each array holds the next one twice
// by reference: a few bytes per level that stand for 2^levels values.
std::string NestedBinaryPlist(const PlistStrings& strings, std::size_t levels,
                              bool shared = false);

}  // namespace QvTest
