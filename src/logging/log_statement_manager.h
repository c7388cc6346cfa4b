// The application's log lines and the start of its log.
#pragma once

#include <map>
#include <string>

#include "logging/qvlog.h"

class LogStatementManager {
 public:
  LogStatementManager() = delete;

  // Joins the pieces (C strings, std::strings, ints in decimal) into one line,
  // each piece followed by exactly one blank, the last one included. A null
  // C string counts as an empty piece.
  //
  // Example: LogStatement("[", "main", "]", " ", "Launching") ⇒
  //          "[ main ]   Launching " (three blanks after "]").
  template <typename... Pieces>
  static std::string LogStatement(const std::string& first, const Pieces&... rest) {
    std::string line = first;
    line += ' ';
    (Append(line, rest), ...);
    return line;
  }
  static std::string LogStatement(int last) { return std::to_string(last) + ' '; }

  // Starts the application log: configures log4cplus from `configPath` with the
  // variables of `environment` set for the read, starts the process-wide logger
  // with the component (which writes the header) and, when a trace marker
  // "tolm.trace" lies in the default log location, sets its level to Trace. An
  // empty `configPath` leaves the log off.
  static void SetupLog(Quoventa::TolmUtils::LogComponent&& component, const std::string& configPath,
                       std::map<std::string, std::string> environment);

 private:
  static void Append(std::string& line, const std::string& piece) {
    line += piece;
    line += ' ';
  }
  static void Append(std::string& line, const char* piece) {
    if (piece != nullptr) line += piece;
    line += ' ';
  }
  static void Append(std::string& line, int piece) {
    line += std::to_string(piece);
    line += ' ';
  }
};

// The file whose presence in the default log location switches the log to Trace.
inline constexpr char kTraceMarkerFileName[] = "tolm.trace";
