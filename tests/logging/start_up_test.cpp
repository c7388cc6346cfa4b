// What a program that logs looks like when main starts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "logging/qvlog.h"
#include "support/test_support.h"

namespace {

std::string AllowedProcessorsOf(const std::string& pid) {
  const std::string status = QvTest::ReadFile("/proc/" + pid + "/status").value_or("");
  const size_t at = status.find("Cpus_allowed_list:");
  if (at == std::string::npos) return "";
  return status.substr(at, status.find('\n', at) - at);
}

// log4cplus starts worker threads while it loads, and the start runs on one
// processor meanwhile; by main the threads are joined and the process has the
// whole set of processors it was given again, so the programs it starts do.
TEST(LoggingStartUp, WholeProcessorSetByMain) {
  Quoventa::Log::Logger::GetLogLevel();
  const std::string parent = AllowedProcessorsOf(std::to_string(getppid()));
  ASSERT_FALSE(parent.empty());
  EXPECT_EQ(AllowedProcessorsOf("self"), parent);
}

}  // namespace
