// Build settings, with the environment overrides the test hooks allow.
#include "platform/build_settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qv_build_settings.h"

namespace Quoventa::Platform::BuildSettings {
namespace {

enum class Setting { kTeamIdentifier, kInstallerIdentity, kSigningAnchor };

// The value of the setting's environment override, or nullptr; always nullptr
// in a release build, which does not even hold the variables' names.
const char* Override([[maybe_unused]] Setting setting) {
#if QV_TEST_HOOKS
  static constexpr const char* kVariables[] = {"QV_TEAM_IDENTIFIER", "QV_INSTALLER_IDENTITY",
                                               "QV_SIGNING_ANCHOR"};
  const char* value = std::getenv(kVariables[static_cast<int>(setting)]);
  if (value != nullptr && value[0] != '\0') return value;
#endif
  return nullptr;
}

}  // namespace

bool TestHooksEnabled() { return QV_TEST_HOOKS != 0; }

std::string TeamIdentifier() {
  const char* value = Override(Setting::kTeamIdentifier);
  return value != nullptr ? value : detail::kTeamIdentifier;
}

std::string InstallerIdentity() {
  const char* value = Override(Setting::kInstallerIdentity);
  return value != nullptr ? value : detail::kInstallerIdentity;
}

std::string SigningAnchorPem() {
  const char* file = Override(Setting::kSigningAnchor);
  if (file == nullptr) return detail::kSigningAnchorPem;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return in.bad() ? std::string() : text.str();
}

std::string SupportHost() { return detail::kSupportHost; }

}  // namespace Quoventa::Platform::BuildSettings
