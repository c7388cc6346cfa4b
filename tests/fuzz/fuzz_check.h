// The check of the fuzz targets: ends the run with the condition that failed,
// so that a finding explains itself.
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHECK(condition)                                       \
  do {                                                         \
    if (!(condition)) {                                        \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::abort();                                            \
    }                                                          \
  } while (false)
