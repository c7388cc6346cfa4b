// Names that several parts of the system must spell the same way: folders and
// files of the installer service and of the set-up bundle, property-list and
// version-document keys, the installer's arguments, and a few small tables.
// Values only; each is defined once for the whole program (inline).
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "common/source/zrt_utils/xplat/zrt_status.h"  // kZRTStatusMap

// Kinds of entity an installation manifest names.
enum ManifestEntity : int {
  kManifestEntityBundle = 0,
  kManifestEntityPackage = 1,
  kManifestEntityApplication = 2,
  kManifestEntityBundleExtension = 3,
  kManifestEntityApplicationExtension = 4,
  kManifestEntityPackageExtension = 5,
};

// Manifest type code → display text.
inline const std::unordered_map<std::string, std::string> kManifestTypeMap = {
    {"COM", "COM - Component"}, {"UPD", "UPD - Update"}, {"APP", "APP - Application"},
    {"LP", "LP - Language Pack"}, {"PLG", "PLG - Plug-In"},
};

namespace QvConst {

// Selects the property list of an installed package (installer service or
// Vendra package).
enum JORVPackageType : int { JORV = 0, VENDRA = 1, UIFRAMEWORK = 2, MONOLITHIC = 3 };

inline const std::string kQuoventa = "Quoventa";
inline const std::string kJORVPath = "QvJORV";
inline const std::string kJORVVersion = "V1";
inline const std::string kJORVVersionXml = "jorvver.xml";
inline const std::string kEmptyString = "";
inline const std::string kEmptyOSString = "";
inline const std::string kDummy = "Dummy";
inline const std::string kSeparator = "-";
inline const std::string kOSSpace = " ";
inline const std::string kOSUnderScore = "_";
// Property-list keys; the version document uses lower-case keys instead
// (QvJORVInstallerConst::kLocation and kVersion).
inline const std::string kLocationKey = "Location";
inline const std::string kVersionKey = "Version";
inline const std::string kUsers = "Users";
inline const std::string kAppContentHelperDir = "/Contents/Helper";
inline const std::string kSynthetic = "Synthetic";
inline const std::string kAmznXrayVersion = "1";
inline const std::string kJorvDownloadDest = "jorv_download_dest";
inline const std::string kJORVCacheLocation = "JORVCacheLocation";
inline const std::string kJORVCacheDirectory = "jorv-cache";

inline const std::map<JORVPackageType, std::string> kJORVPackageTypeStringMap = {
    {JORV, "JORV"}, {VENDRA, "VENDRA"}, {UIFRAMEWORK, "UIFRAMEWORK"}, {MONOLITHIC, "MONOLITHIC"},
};

}  // namespace QvConst

namespace QvManifestConst {

inline const std::string kBundle = "Bundle";
inline const std::string kConfiguration = "Configuration";
inline const std::string kAttributes = "Attributes";
inline const std::string kUpdate = "update";
inline const std::string kShared = "Shared";
inline const std::string kTrue = "true";
inline const std::string kFalse = "false";

inline const std::map<std::string, ManifestEntity> kManifestEntityMap = {
    {"Bundle", kManifestEntityBundle},
    {"Package", kManifestEntityPackage},
    {"Application", kManifestEntityApplication},
    {"BundleExtension", kManifestEntityBundleExtension},
    {"ApplicationExtension", kManifestEntityApplicationExtension},
    {"PackageExtension", kManifestEntityPackageExtension},
};

// Entity → the plural element that contains it.
inline const std::unordered_map<std::string, std::string> kElement = {
    {"Application", "Applications"}, {"Package", "Packages"},
};

}  // namespace QvManifestConst

namespace QvSetup {

inline const std::string kSetupDir = "Setup";
inline const std::string kSetupResourceDir = "SetupRes";
inline const std::string kSetupLocaleDir = "locale";

}  // namespace QvSetup

namespace QvIMConst {

enum PackageType : int {};
enum CustomCommandType : int { PreInstall = 0, PostInstall = 1, PreUninstall = 2, PostUninstall = 3 };

inline const std::string kJORVDirName = "JORV";
inline const std::string kIMDirName = "IM";
inline const std::string kJORVMetaDataDirName = "metadata";
inline const std::string kJORVQvIXDirName = "QvIX";
inline const std::string kBackups = "BackUps";
inline const std::string kSchemaFileName = "manifest.xsd";

inline const std::map<PackageType, float> kMockProgressValueMap = {
    {PackageType{3}, 3.0f},  {PackageType{5}, 3.0f},  {PackageType{6}, 3.0f},
    {PackageType{7}, 3.0f},  {PackageType{8}, 3.0f},  {PackageType{9}, 3.0f},
    {PackageType{10}, 3.0f}, {PackageType{11}, 3.0f},
};

inline const std::map<CustomCommandType, std::string> kCustomCommandTypeMap = {
    {PreInstall, "PreInstall"}, {PostInstall, "PostInstall"},
    {PreUninstall, "PreUninstall"}, {PostUninstall, "PostUninstall"},
};

}  // namespace QvIMConst

namespace QvConditionEvaluatorConst {

// A backslash followed by a double quote.
inline const std::string kEscapeSequence = "\\\"";

}  // namespace QvConditionEvaluatorConst

namespace QvDialogUtilityConst {

inline const std::string kTitle = "title";
inline const std::string kDialogHeader = "dialogheader";
inline const std::string kMessage = "message";
inline const std::string kOkText = "oktext";
inline const std::string kLockName = "lockname";
inline const std::string kIconLevel = "iconlevel";
inline const std::string kCancelText = "canceltext";
inline const std::string kCallback = "callback";
inline const std::string kIconLevelInfo = "info";

// Option name of the external dialog utility → its one-letter switch.
inline const std::unordered_map<std::string, std::string> kCmdLineShortCuts = {
    {kTitle, "t"},    {kDialogHeader, "d"}, {kMessage, "m"},    {kOkText, "o"},
    {kLockName, "l"}, {kIconLevel, "i"},    {kCancelText, "x"}, {kCallback, "b"},
};

}  // namespace QvDialogUtilityConst

namespace QvJORVInstallerConst {

inline const std::string kJORVInstallerFile = "Installer";
// The path of keys to the service's entry in its version document.
inline const std::string kModel = "model";
inline const std::string kDelivery = "delivery";
inline const std::string kzrt = "zrt";
inline const std::string kLocation = "location";
inline const std::string kVersion = "version";
// The installer's command line.
inline const std::string kInstallModeParam = "--install_mode";
inline const std::string kManifestParam = "--manifest";
inline const std::string kManifestSchemaParam = "--manifest_xsd";
inline const std::string kSilentModeParam = "--silent";
inline const std::string kHideEulaParam = "--hide_eula";
inline const std::string kOfflineModeParam = "--offline_mode";
inline const std::string kSetupXml = "setup.xml";

}  // namespace QvJORVInstallerConst

namespace ClientState {

enum OSArchitecture : int { ARCHTYPE_X86_64 = 0, ARCHTYPE_ARM64 = 1 };
enum OSType : int { OSTYPE_WIN64 = 0, OSTYPE_MAC = 1, OSTYPE_LIN = 2 };

inline const std::map<OSArchitecture, std::string> kOSArchitectureMap = {
    {ARCHTYPE_X86_64, "ARCHTYPE_X86_64"}, {ARCHTYPE_ARM64, "ARCHTYPE_ARM64"},
};

inline const std::map<OSType, std::string> kOSTypeMap = {
    {OSTYPE_WIN64, "OSTYPE_WIN64"}, {OSTYPE_MAC, "OSTYPE_MAC"}, {OSTYPE_LIN, "OSTYPE_LIN"},
};

}  // namespace ClientState
