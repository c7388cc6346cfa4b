// SecureSettingsAPI: the cached answers of the secure-settings client.
#include "secure_settings/secure_settings_api_wrapper.h"

namespace Quoventa::SecureSettings {

// Shared by every instance; UnInitialize clears it and Initialize hands it to the implementation
// by reference.
bool SecureSettingsAPI::m_isInitialized = false;

SecureSettingsAPI* SecureSettingsAPI::GetInstance() {
  // A function-local static, so its destructor, and with it UnInitialize, runs at process exit.
  static SecureSettingsAPI instance;
  return &instance;
}

SecureSettingsAPI::~SecureSettingsAPI() { UnInitialize(); }

SecureStatus SecureSettingsAPI::Initialize(const std::string& moduleDir) {
  return m_impl.Initialize(moduleDir, m_isInitialized);
}

SecureStatus SecureSettingsAPI::GetValue(int64_t& value) {
  // The sentinel marks an empty cache; a failure passes the implementation's value out without
  // storing it, so the next call asks again.
  if (m_value == SECURE_SETTING_VALUE_NOT_CACHED) {
    int64_t fresh = 0;
    const SecureStatus status = m_impl.GetValue(fresh);
    if (status != kSecureStatusSuccess) {
      value = fresh;
      return status;
    }
    m_value = fresh;
  }
  value = m_value;
  return kSecureStatusSuccess;
}

bool SecureSettingsAPI::Cached(int32_t& cache, bool (SecureSettingsImpl::*ask)()) {
  // Each cache holds the sentinel, 0 or 1; the member pointer picks which implementation question
  // fills it on first use.
  if (cache == SECURE_SETTING_VALUE_NOT_CACHED) cache = (m_impl.*ask)() ? 1 : 0;
  return cache == 1;
}

bool SecureSettingsAPI::IsDataCollectionAllowed() {
  return Cached(m_dataCollection, &SecureSettingsImpl::IsDataCollectionAllowed);
}
bool SecureSettingsAPI::IsInternetConnectionAllowed() {
  return Cached(m_internetConnection, &SecureSettingsImpl::IsInternetConnectionAllowed);
}
bool SecureSettingsAPI::IsDownloadEnabled() {
  return Cached(m_download, &SecureSettingsImpl::IsDownloadEnabled);
}
bool SecureSettingsAPI::IsZKSComplianceDataCollectionAllowed() {
  return Cached(m_zksComplianceDataCollection,
                &SecureSettingsImpl::IsZKSComplianceDataCollectionAllowed);
}
bool SecureSettingsAPI::IsSystemServiceAllowed() {
  return Cached(m_systemService, &SecureSettingsImpl::IsSystemServiceAllowed);
}
bool SecureSettingsAPI::IsFedRampCloudServiceEnabled() {
  return Cached(m_fedRampCloudService, &SecureSettingsImpl::IsFedRampCloudServiceEnabled);
}
bool SecureSettingsAPI::SecureSettingExists() {
  return Cached(m_settingExists, &SecureSettingsImpl::SecureSettingExists);
}

void SecureSettingsAPI::ResetCache() {
  m_value = SECURE_SETTING_VALUE_NOT_CACHED;
  // The pointer list must name each answer cache, or a stale answer survives the reset.
  for (int32_t* cache :
       {&m_dataCollection, &m_internetConnection, &m_download, &m_zksComplianceDataCollection,
        &m_systemService, &m_fedRampCloudService, &m_settingExists}) {
    *cache = SECURE_SETTING_VALUE_NOT_CACHED;
  }
}

void SecureSettingsAPI::UnInitialize() {
  // Caches are emptied before the provider goes, so no later answer comes from the unloaded
  // library.
  ResetCache();
  m_impl.Unload();
  m_isInitialized = false;
}

void SecureSettingsAPI::SetLogger(SecureLogger logger) { m_impl.SetLogger(std::move(logger)); }

}  // namespace Quoventa::SecureSettings
