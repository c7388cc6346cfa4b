// Build settings, with the environment overrides the test hooks allow.
#include "platform/build_settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qv_build_settings.h"

namespace Quoventa::Platform::BuildSettings {
namespace {

// The value of an environment override, or nullptr; always nullptr in a
// release build.
const char* Override([[maybe_unused]] const char* name) {
#if QV_TEST_HOOKS
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] != '\0') return value;
#endif
  return nullptr;
}

}  // namespace

bool TestHooksEnabled() { return QV_TEST_HOOKS != 0; }

std::string TeamIdentifier() {
  const char* value = Override("QV_TEAM_IDENTIFIER");
  return value != nullptr ? value : detail::kTeamIdentifier;
}

std::string InstallerIdentity() {
  const char* value = Override("QV_INSTALLER_IDENTITY");
  return value != nullptr ? value : detail::kInstallerIdentity;
}

std::string SigningAnchorPem() {
  const char* file = Override("QV_SIGNING_ANCHOR");
  if (file == nullptr) return detail::kSigningAnchorPem;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return in.bad() ? std::string() : text.str();
}

std::string SupportHost() { return detail::kSupportHost; }

}  // namespace Quoventa::Platform::BuildSettings
