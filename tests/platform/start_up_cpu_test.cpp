#include "platform/start_up_cpu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/task.h"
#include "support/test_support.h"

namespace {

using Quoventa::Platform::EndSingleProcessorStart;

// The "Cpus_allowed_list:" line of a /proc/<pid>/status text.
std::string AllowedProcessors(const std::string& status) {
  const size_t at = status.find("Cpus_allowed_list:");
  if (at == std::string::npos) return "";
  return status.substr(at, status.find('\n', at) - at);
}

std::string AllowedProcessorsOf(const std::string& pid) {
  return AllowedProcessors(QvTest::ReadFile("/proc/" + pid + "/status").value_or(""));
}

// This test program links the start-up confinement: it starts on one
// processor and, once released, has exactly the set its parent gave it, as do
// the programs it starts.
TEST(EndSingleProcessorStart, GivesBackTheProcessorsOfTheStart) {
  const std::string parent = AllowedProcessorsOf(std::to_string(getppid()));
  ASSERT_FALSE(parent.empty());
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 1 && parent.find_first_of(",-") != std::string::npos) {
    EXPECT_EQ(AllowedProcessorsOf("self").find_first_of(",-"), std::string::npos)
        << AllowedProcessorsOf("self");
  }

  EndSingleProcessorStart();
  EXPECT_EQ(AllowedProcessorsOf("self"), parent);
  Quoventa::Platform::LaunchOptions options;
  options.output = Quoventa::Platform::ChildOutput::kCapture;
  const auto report = Quoventa::Platform::Run({"/bin/cat", "/proc/self/status"}, options);
  ASSERT_TRUE(report.Succeeded()) << report.error;
  EXPECT_EQ(AllowedProcessors(report.output), parent);

  EndSingleProcessorStart();
  EXPECT_EQ(AllowedProcessorsOf("self"), parent);
}

}  // namespace
