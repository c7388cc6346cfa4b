// Property-list text for tests: an XML property list whose top-level
// dictionary holds the given raw entries.
#pragma once

#include <string>

namespace QvTest {

// Example: XmlPlist("<key>Version</key><string>1.0</string>").
inline std::string XmlPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         entries + "</dict></plist>\n";
}

}  // namespace QvTest
