// The utility library's log channel: lines are composed here and handed to one
// process-wide callback that the application installs during its log set-up.
// The utility library never talks to the logging facade itself.
#pragma once

#include <functional>
#include <string>

// Level of a line on the channel, handed to the callback as an int.
enum LOGLEVEL {
  LOGLEVEL_TRACE = 0,
  LOGLEVEL_DEBUG = 1,
  LOGLEVEL_INFO = 2,
  LOGLEVEL_WARN = 3,
  LOGLEVEL_ERROR = 4,
  LOGLEVEL_FATAL = 5,
};

namespace Quoventa::ZRTUtils {

namespace UtilsLogStatementManager {

// Joins the pieces into one line, each piece followed by exactly one blank
// (the last one too). Strings are written unchanged, integers in decimal, a
// bool as "1" or "0". Character pointers and arrays reach the string form,
// bool and small enumerations the int form.
//
// Example: LogStatement(std::string("["), "Copy", "]") ⇒ "[ Copy ] ".
//
// All three forms are declared before any is defined, so that the recursive
// call in each sees the others whatever the type of the next piece.
template <typename... Pieces>
std::string LogStatement(const std::string& first, const Pieces&... rest);
template <typename... Pieces>
std::string LogStatement(int first, const Pieces&... rest);
template <typename... Pieces>
std::string LogStatement(unsigned int first, const Pieces&... rest);

namespace detail {
template <typename... Pieces>
std::string WithRest(std::string text, const Pieces&... rest) {
  text += ' ';
  if constexpr (sizeof...(rest) > 0) text += LogStatement(rest...);
  return text;
}
}  // namespace detail

template <typename... Pieces>
std::string LogStatement(const std::string& first, const Pieces&... rest) {
  return detail::WithRest(first, rest...);
}

template <typename... Pieces>
std::string LogStatement(int first, const Pieces&... rest) {
  return detail::WithRest(std::to_string(first), rest...);
}

template <typename... Pieces>
std::string LogStatement(unsigned int first, const Pieces&... rest) {
  return detail::WithRest(std::to_string(first), rest...);
}

}  // namespace UtilsLogStatementManager

namespace LogUtils {

// Receives every line: (level as int, complete zero-terminated line). The text
// is valid only for the duration of the call.
using LogMessageCallbackFn = std::function<void(int level, const char* text)>;

// The channel's one callback; empty until SetupLog stores one. Lines written
// while it is empty are dropped.
extern LogMessageCallbackFn kLogMessageCallbackFn;

// Replaces the channel's callback with a copy of `callback`; an empty callback
// silences the channel. `name` is not used. Not synchronized: call it during
// start-up, before other threads write lines.
void SetupLog(const std::string& name, const LogMessageCallbackFn& callback);

// Writes "[ F ]  tag piece piece ... " at `level`, where `prefix` is
// LogStatement("[", F, "]"). Nothing is filtered by level; exceptions from
// composing or from the callback reach the caller.
//
// Example: Logging(LOGLEVEL_WARN, LogStatement("[", "F", "]"), "", "oops")
//          writes "[ F ]   oops " (three blanks after "]" with an empty tag).
template <typename... Pieces>
void Logging(LOGLEVEL level, const std::string& prefix, const std::string& tag,
             const Pieces&... pieces) {
  const std::string text = UtilsLogStatementManager::LogStatement(prefix, tag, pieces...);
  if (kLogMessageCallbackFn) kLogMessageCallbackFn(static_cast<int>(level), text.c_str());
}

// The form without a tag, chosen when the third argument is not a std::string
// (in practice a string literal): that argument is the first message piece.
//
// Example: Logging(LOGLEVEL_WARN, LogStatement("[", "F", "]"), "Version field:", f)
//          writes "[ F ]  Version field: 2a ".
template <typename First, typename... Pieces>
void Logging(LOGLEVEL level, const std::string& prefix, const First& first,
             const Pieces&... pieces) {
  const std::string text = UtilsLogStatementManager::LogStatement(prefix, first, pieces...);
  if (kLogMessageCallbackFn) kLogMessageCallbackFn(static_cast<int>(level), text.c_str());
}

}  // namespace LogUtils

}  // namespace Quoventa::ZRTUtils
