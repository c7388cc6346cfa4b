// The settings of the build (see cmake/BuildSettings.cmake), as the rest of the
// system reads them.
#pragma once

#include <string>

namespace Quoventa::Platform::BuildSettings {

// True when the test hooks are compiled in (development and test builds).
bool TestHooksEnabled();

// The maker's developer team identifier: ten upper-case letters or digits.
// Under the test hooks QV_TEAM_IDENTIFIER may override it.
std::string TeamIdentifier();

// Common name of the certificate that signs installer-service packages.
// Under the test hooks QV_INSTALLER_IDENTITY may override it.
std::string InstallerIdentity();

// PEM text of the trusted root certificate of code signatures. Under the test
// hooks QV_SIGNING_ANCHOR may name a PEM file that replaces it; an override
// that cannot be read yields the empty text, which trusts nothing.
std::string SigningAnchorPem();

// Host of the support page linked from the error alert. Never overridden.
std::string SupportHost();

}  // namespace Quoventa::Platform::BuildSettings
