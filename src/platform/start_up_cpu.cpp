// Confining the start to one processor, through the executable's
// .preinit_array: it runs before any shared library's initialiser.
#include "platform/start_up_cpu.h"

#include <sched.h>

namespace Quoventa::Platform {
namespace {

cpu_set_t g_started_with;
bool g_confined = false;

void ConfineToThisProcessor(int, char**, char**) {
  if (sched_getaffinity(0, sizeof(g_started_with), &g_started_with) != 0) return;
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  g_confined = sched_setaffinity(0, sizeof(one), &one) == 0;
}

// Only an executable runs .preinit_array; this object is linked into one
// whenever EndSingleProcessorStart is called from it.
__attribute__((section(".preinit_array"), used)) void (*const g_confine)(int, char**, char**) =
    ConfineToThisProcessor;

}  // namespace

void EndSingleProcessorStart() {
  if (!g_confined) return;
  g_confined = false;
  sched_setaffinity(0, sizeof(g_started_with), &g_started_with);
}

}  // namespace Quoventa::Platform
