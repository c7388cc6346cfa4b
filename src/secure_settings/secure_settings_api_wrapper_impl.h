// SecureSettingsImpl: the answers behind the secure-settings client. It is
// built to ask a separately installed provider library through nine named
// entry points; this system loads none, so every answer comes from the
// machine's trust level (TrustManager) or is fixed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Quoventa::SecureSettings {

inline constexpr int SECURE_SETTING_VALUE_NOT_CACHED = -1;  // an empty cache slot
inline constexpr int kZeroTrustValue = -1;                  // zero trust: every restriction set
inline constexpr int kAll3BitsTrustMask = 7;                // all three restriction bits
inline constexpr int kanalyticsTrustMask = 1;               // data collection is restricted
inline constexpr int kinternetTrustMask = 2;                // internet connection is restricted
inline constexpr int kserviceTrustMask = 4;                 // system services are restricted
// File name of the provider library; nothing in this system loads it.
inline const std::string SECURE_SITE_LIB_NAME_MAC = "libDeviceSettingsProvider.dylib";

// Results of the client; not ZRTStatus values.
using SecureStatus = int;
inline constexpr SecureStatus kSecureStatusSuccess = 0;
inline constexpr SecureStatus kSecureStatusTrustReadFailed = 1;
inline constexpr SecureStatus kSecureStatusFileNotFound = 6;
inline constexpr SecureStatus kSecureStatusEntryPointMissing = 8;
inline constexpr SecureStatus kSecureStatusTrustNotANumber = 10;
inline constexpr SecureStatus kSecureStatusInvalidSignature = 12;

// The client's log target: (level, text).
using SecureLogger = std::function<void(int, const char*)>;

// The client's status for a TrustManager status: 8 (read failed) gives 1,
// 5 (not a number) gives 10, every other value 0.
SecureStatus TrustStatusToSecureStatus(int trustStatus);

class SecureSettingsImpl {
 public:
  SecureSettingsImpl() = default;
  SecureSettingsImpl(const SecureSettingsImpl&) = delete;
  SecureSettingsImpl& operator=(const SecureSettingsImpl&) = delete;

  // 0 at once: no provider is loaded and `initialized` is not touched.
  SecureStatus Initialize(const std::string& moduleDir, bool& initialized);
  // With a library handle, looks each of the nine entry points up by name.
  void InitializeFunctionHandles();
  // The named symbol of the open library; null without a library.
  void* GetFuncHandle(const std::string& name);
  // Closes the library, when one is open, and forgets its entry points.
  void Unload();

  // Stores `logger` as the client's log target (replacing the earlier one)
  // and hands LoggerCallback to the provider when it has the entry point.
  void SetLogger(SecureLogger logger);
  // 8 without the provider's "SetLogger" entry point; else its result.
  SecureStatus SetSecureLogger();

  // The trust level as a value: the restriction bits (7 for zero trust).
  // Returns TrustStatusToSecureStatus of the read. value is always set: to
  // kAll3BitsTrustMask, everything restricted, when the level cannot be read.
  SecureStatus GetValue(int64_t& value);

  // True when the trust level leaves the matching bit clear. A trust level
  // that is there but cannot be read restricts: the answer is then false.
  bool IsDataCollectionAllowed();
  bool IsInternetConnectionAllowed();
  bool IsSystemServiceAllowed();

  // Fixed answers of this system.
  bool IsDownloadEnabled() { return false; }
  bool IsFedRampCloudServiceEnabled() { return false; }
  bool IsZKSComplianceDataCollectionAllowed() { return true; }
  bool IsTrustKeyExists() { return true; }
  // The provider's answer; false without a provider.
  bool SecureSettingExists();

  // Calls m_logger when it holds a target.
  static void LoggerCallback(int level, const char* text);
  static SecureLogger m_logger;

 private:
  using SetLoggerFn = int (*)(const SecureLogger&);
  using GetSecureValueFn = int (*)(int64_t&);
  using AnswerFn = bool (*)();

  bool IsAllowed(int mask);

  std::string m_moduleDirectory;  // left empty: nothing is loaded
  void* m_handle = nullptr;
  SetLoggerFn m_setLogger = nullptr;
  GetSecureValueFn m_getSecureValue = nullptr;
  AnswerFn m_isDataCollectionAllowed = nullptr;
  AnswerFn m_isInternetConnectionAllowed = nullptr;
  AnswerFn m_isSystemServiceAllowed = nullptr;
  AnswerFn m_isFedRampCloudServiceEnabled = nullptr;
  AnswerFn m_isDownloadEnabled = nullptr;
  AnswerFn m_isZKSComplianceDataCollectionAllowed = nullptr;
  AnswerFn m_secureSettingExists = nullptr;
};

}  // namespace Quoventa::SecureSettings
