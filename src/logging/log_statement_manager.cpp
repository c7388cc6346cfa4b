// The start of the application log.
#include "logging/log_statement_manager.h"

#include "logging/tolmutils/osx/file_utils.h"

void LogStatementManager::SetupLog(Quoventa::TolmUtils::LogComponent&& component,
                                   const std::string& configPath,
                                   std::map<std::string, std::string> environment) {
  using Quoventa::TolmUtils::FileUtils;
  // An empty path returns before InitInstance, so loggerObj keeps no implementation and every log
  // call is dropped.
  if (configPath.empty()) return;
  Quoventa::Log::LogConfigurator::Configure(configPath.c_str(), environment);
  Quoventa::Log::Logger::InitInstance(std::move(component));
  std::string marker = FileUtils::GetDefaultLogLocation();
  FileUtils::AppendPath(marker, kTraceMarkerFileName);
  // The check follows InitInstance because SetLogLevel only acts once loggerObj has an
  // implementation.
  if (!marker.empty() && FileUtils::PathExists(marker)) {
    Quoventa::Log::Logger::SetLogLevel(Quoventa::Log::Trace);
  }
}
