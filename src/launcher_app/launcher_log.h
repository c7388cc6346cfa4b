// The launcher's log lines: "[ <function> ]   <piece> <piece> ... " at a level
// of the application log.
#pragma once

#include <string>

#include "logging/log_statement_manager.h"
#include "logging/qvlog.h"

// Writes the line made of "[", `function`, "]", " " and `pieces` (each
// followed by one blank) at `level`. Nothing is written before the log is set
// up.
// Example: LauncherLog(Info, "main", "Launching JORV Installer:", "/x/Installer")
//          ⇒ "[ main ]   Launching JORV Installer: /x/Installer ".
template <typename... Pieces>
void LauncherLog(Quoventa::Log::LogLevel level, const char* function, const Pieces&... pieces) {
  const std::string line =
      LogStatementManager::LogStatement(std::string("["), function, "]", " ", pieces...);
  Quoventa::Log::Logger::GenericLog(line.c_str(), level);
}
