// Reading lines written with the default layout
// "%d{%Y-%m-%dT%H:%M:%S.%qZ} [%t] ...": the UTC time stamp to the millisecond
// and the thread id, then the rest of the line.
#pragma once

#include <cctype>
#include <string>

namespace QvTest {

// True when `line` starts with the time stamp and thread id of the default
// layout, followed by one blank; `rest` then holds what follows.
//
// Example: "2024-01-02T03:04:05.678Z [139] [a INFO] x" ⇒ rest "[a INFO] x".
inline bool SplitLayoutPrefix(const std::string& line, std::string& rest) {
  static const char kStamp[] = "dddd-dd-ddTdd:dd:dd.dddZ [";
  const size_t stamp_length = sizeof(kStamp) - 1;
  if (line.size() < stamp_length) return false;
  for (size_t i = 0; i < stamp_length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (kStamp[i] == 'd' ? !std::isdigit(c) : c != static_cast<unsigned char>(kStamp[i])) {
      return false;
    }
  }
  size_t i = stamp_length;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == stamp_length || line.compare(i, 2, "] ") != 0) return false;
  rest = line.substr(i + 2);
  return true;
}

}  // namespace QvTest
