// SecureSettingsAPI: the process-wide secure-settings client. Each answer is
// asked once and cached until ResetCache, UnInitialize or the end of the
// process. Not synchronized: ask from one thread.
#pragma once

#include <cstdint>
#include <string>

#include "secure_settings/secure_settings_api_wrapper_impl.h"

namespace Quoventa::SecureSettings {

class SecureSettingsAPI {
 public:
  // The one instance, created on first use (safely also when two threads ask
  // first at the same time) and destroyed at exit.
  static SecureSettingsAPI* GetInstance();

  // SecureSettingsImpl::Initialize: 0 in this system.
  SecureStatus Initialize(const std::string& moduleDir);

  // The trust level as a value (SecureSettingsImpl::GetValue), cached after
  // the first success; a failure is returned and nothing is cached.
  SecureStatus GetValue(int64_t& value);

  // The answers, each cached after its first question.
  bool IsDataCollectionAllowed();
  bool IsInternetConnectionAllowed();
  bool IsDownloadEnabled();
  bool IsZKSComplianceDataCollectionAllowed();
  bool IsSystemServiceAllowed();
  bool IsFedRampCloudServiceEnabled();
  bool SecureSettingExists();

  // Empties the value cache and the seven answer caches.
  void ResetCache();
  // ResetCache, unloads the provider, forgets that one was loaded.
  void UnInitialize();
  // Hands `logger` to SecureSettingsImpl::SetLogger.
  void SetLogger(SecureLogger logger);

  ~SecureSettingsAPI();
  SecureSettingsAPI(const SecureSettingsAPI&) = delete;
  SecureSettingsAPI& operator=(const SecureSettingsAPI&) = delete;

 private:
  SecureSettingsAPI() = default;
  bool Cached(int32_t& cache, bool (SecureSettingsImpl::*ask)());

  SecureSettingsImpl m_impl;
  int64_t m_value = SECURE_SETTING_VALUE_NOT_CACHED;
  int32_t m_dataCollection = SECURE_SETTING_VALUE_NOT_CACHED;
  int32_t m_internetConnection = SECURE_SETTING_VALUE_NOT_CACHED;
  int32_t m_download = SECURE_SETTING_VALUE_NOT_CACHED;
  int32_t m_zksComplianceDataCollection = SECURE_SETTING_VALUE_NOT_CACHED;
  int32_t m_systemService = SECURE_SETTING_VALUE_NOT_CACHED;
  int32_t m_fedRampCloudService = SECURE_SETTING_VALUE_NOT_CACHED;
  int32_t m_settingExists = SECURE_SETTING_VALUE_NOT_CACHED;

  // Records a loaded provider; never set in this system.
  static bool m_isInitialized;
};

}  // namespace Quoventa::SecureSettings
