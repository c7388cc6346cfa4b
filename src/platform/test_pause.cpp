// Test pauses: compiled to nothing without the test hooks.
#include "platform/test_pause.h"

#include <utility>

#include "qv_build_settings.h"

namespace Quoventa::Platform {

void TestPause::At([[maybe_unused]] const std::string& path) const {
#if QV_TEST_HOOKS
  if (pause_) pause_(path);
#endif
}

bool TestPause::Active() const {
#if QV_TEST_HOOKS
  return static_cast<bool>(pause_);
#else
  return false;
#endif
}

bool TestPause::Install([[maybe_unused]] Function pause) {
#if QV_TEST_HOOKS
  pause_ = std::move(pause);
  return true;
#else
  return false;
#endif
}

}  // namespace Quoventa::Platform
