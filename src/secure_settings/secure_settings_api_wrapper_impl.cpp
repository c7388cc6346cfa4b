// SecureSettingsImpl: answers from the trust level; the provider slots.
#include "secure_settings/secure_settings_api_wrapper_impl.h"

#include <dlfcn.h>

#include "trust_manager/trust_manager.h"

namespace Quoventa::SecureSettings {

// Static so that the static LoggerCallback, handed to the provider as a plain function, can reach
// it.
SecureLogger SecureSettingsImpl::m_logger;

// Only the two read failures get their own status; every other trust status, success included,
// maps to success.
SecureStatus TrustStatusToSecureStatus(int trustStatus) {
  switch (trustStatus) {
    case SysConfig::kTrustStatusReadFailed:
      return kSecureStatusTrustReadFailed;
    case SysConfig::kTrustStatusInvalidValue:
      return kSecureStatusTrustNotANumber;
    default:
      return kSecureStatusSuccess;
  }
}

// Returns success without using its arguments and without loading a library, so m_handle stays as
// it was.
SecureStatus SecureSettingsImpl::Initialize(const std::string& /*moduleDir*/,
                                            bool& /*initialized*/) {
  return kSecureStatusSuccess;
}

void SecureSettingsImpl::InitializeFunctionHandles() {
  // Without a loaded library every entry point stays as it is; a name the library does not export
  // yields null.
  if (m_handle == nullptr) return;
  m_setLogger = reinterpret_cast<SetLoggerFn>(GetFuncHandle("SetLogger"));
  m_getSecureValue = reinterpret_cast<GetSecureValueFn>(GetFuncHandle("GetSecureValue"));
  m_isDataCollectionAllowed = reinterpret_cast<AnswerFn>(GetFuncHandle("IsDataCollectionAllowed"));
  m_isInternetConnectionAllowed =
      reinterpret_cast<AnswerFn>(GetFuncHandle("IsInternetConnectionAllowed"));
  m_isSystemServiceAllowed = reinterpret_cast<AnswerFn>(GetFuncHandle("IsSystemServiceAllowed"));
  m_isFedRampCloudServiceEnabled =
      reinterpret_cast<AnswerFn>(GetFuncHandle("IsFedRampCloudServiceEnabled"));
  m_isDownloadEnabled = reinterpret_cast<AnswerFn>(GetFuncHandle("IsDownloadEnabled"));
  m_isZKSComplianceDataCollectionAllowed =
      reinterpret_cast<AnswerFn>(GetFuncHandle("IsZKSComplianceDataCollectionAllowed"));
  m_secureSettingExists = reinterpret_cast<AnswerFn>(GetFuncHandle("SecureSettingExists"));
}

// The dlsym result is cast by the caller to each entry point's function type.
void* SecureSettingsImpl::GetFuncHandle(const std::string& name) {
  // Without a library dlsym would search the whole process instead.
  return m_handle != nullptr ? dlsym(m_handle, name.c_str()) : nullptr;
}

void SecureSettingsImpl::Unload() {
  // After dlclose every entry point is cleared so none points into the unloaded library; a second
  // call finds nothing to close.
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
  m_setLogger = nullptr;
  m_getSecureValue = nullptr;
  m_isDataCollectionAllowed = nullptr;
  m_isInternetConnectionAllowed = nullptr;
  m_isSystemServiceAllowed = nullptr;
  m_isFedRampCloudServiceEnabled = nullptr;
  m_isDownloadEnabled = nullptr;
  m_isZKSComplianceDataCollectionAllowed = nullptr;
  m_secureSettingExists = nullptr;
}

// A plain static function that forwards to the stored logger when one is set and drops the text
// otherwise.
void SecureSettingsImpl::LoggerCallback(int level, const char* text) {
  if (m_logger) m_logger(level, text);
}

void SecureSettingsImpl::SetLogger(SecureLogger logger) {
  // The logger is stored before registration, so the provider's first callback already finds it.
  m_logger = std::move(logger);
  if (m_setLogger != nullptr) m_setLogger(SecureLogger(&SecureSettingsImpl::LoggerCallback));
}

SecureStatus SecureSettingsImpl::SetSecureLogger() {
  // Without the provider's entry point this reports kSecureStatusEntryPointMissing instead of
  // registering.
  if (m_setLogger == nullptr) return kSecureStatusEntryPointMissing;
  return m_setLogger(SecureLogger(&SecureSettingsImpl::LoggerCallback));
}

SecureStatus SecureSettingsImpl::GetValue(int64_t& value) {
  int trust = 0;
  const int status = SysConfig::TrustManager::GetTrustValue(trust);
  // An unreadable trust level still gives a value, kAll3BitsTrustMask, and the mapped failure
  // status.
  if (status != SysConfig::kTrustStatusSuccess) {
    value = kAll3BitsTrustMask;  // a level that cannot be read restricts everything
  } else if (trust == kZeroTrustValue) {
    // When the level equals kZeroTrustValue, only the bits in kAll3BitsTrustMask are passed on;
    // any other level is passed unchanged.
    value = trust & kAll3BitsTrustMask;
  } else {
    value = trust;
  }
  return TrustStatusToSecureStatus(status);
}

bool SecureSettingsImpl::IsAllowed(int mask) {
  int trust = 0;
  // A level that cannot be read answers false.
  if (SysConfig::TrustManager::GetTrustValue(trust) != SysConfig::kTrustStatusSuccess) {
    return false;
  }
  // Allowed only when none of the mask's bits is set in the trust level.
  return (trust & mask) == 0;
}

bool SecureSettingsImpl::IsDataCollectionAllowed() { return IsAllowed(kanalyticsTrustMask); }
bool SecureSettingsImpl::IsInternetConnectionAllowed() { return IsAllowed(kinternetTrustMask); }
bool SecureSettingsImpl::IsSystemServiceAllowed() { return IsAllowed(kserviceTrustMask); }

bool SecureSettingsImpl::SecureSettingExists() {
  // Without a loaded library the answer is false with nothing logged; a library lacking the entry
  // point logs at level 2 and also answers false.
  if (m_handle == nullptr) return false;
  if (m_secureSettingExists != nullptr) return m_secureSettingExists();
  LoggerCallback(2, "SecureSettingsImpl::SecureSettingExists: Function handle is not initialized");
  return false;
}

}  // namespace Quoventa::SecureSettings
