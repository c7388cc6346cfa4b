// FileUtils: the installer service's locations and detection, volumes,
// bundles and property lists, asset-file versions and extraction sizing.
//
// Contract for the whole class: operations keep no state and work every answer
// out again from the file system. Results are bool, a path text, or a status;
// failures show as false, an empty or default path, or a bare code, with the
// log lines each operation names. Out-parameters are written only on success
// unless an operation says otherwise. `tag` (last argument) only labels lines.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace Json {
class Value;
}

namespace Quoventa::ZRTUtils {

// The kind of an asset file; a plain enumeration so that it reads as a number
// in log lines.
enum FileType : int32_t {
  kUnknown = 0,
  kFont = 1,
  kColorProfile = 2,
  kICUData = 3,
  kCMap = 4,
  kApplicationBundle = 5,
};

// Orders texts by their lower-case forms (global locale), so set lookups
// ignore letter case.
struct InsensitiveCompare {
  bool operator()(const std::string& first, const std::string& second) const;
};

// Extensions of colour profiles: ".icm", ".csf", ".icc", ".pf", any case.
extern const std::set<std::string, InsensitiveCompare> colorProfileExtensionList;

// How many entities one extraction request carries and how many threads run.
struct EntityBatch {
  uint32_t batchSize;       // entities per request; must be positive
  uint32_t maxThreadCount;  // the largest number of threads wanted
  uint32_t userValue;       // handed back unchanged
  bool adaptive;            // scale up to the machine when there is much work
};

// A class of static operations with six virtual ones, in this slot order:
// FileSearch, GetFileVersion, IsDefaultDriveCaseInsensitive,
// GetListOfCaseInsensitiveVolumes, GetPackageBackupLocation,
// GetPackageBackupLocationDir. The system never creates an instance.
class FileUtils {
 public:
  // ---- Virtual operations, in slot order ------------------------------------

  // True when `path` is an existing application bundle whose version was read
  // into `version`.
  virtual bool FileSearch(const std::string& path, std::string& version, const std::string& tag = std::string());

  // The version text of an asset file, or the empty text.
  virtual std::string GetFileVersion(const std::string& path, const std::string& tag = std::string());

  // True when the root volume does not tell names apart by letter case (also
  // when that cannot be read).
  virtual bool IsDefaultDriveCaseInsensitive(const std::string& tag = std::string());

  // Mount points of the volumes that do not tell names apart by letter case.
  virtual std::vector<std::string> GetListOfCaseInsensitiveVolumes(const std::string& tag = std::string());

  // GetPackageBackupLocationDir(first, tag) of this object with `name` appended.
  virtual std::string GetPackageBackupLocation(const std::string& first, const std::string& name,
                                               const std::string& tag = std::string());

  // The folder of package backups, metadata folder/IM/BackUps. `first` is not read.
  virtual std::string GetPackageBackupLocationDir(const std::string& first,
                                                  const std::string& tag = std::string());

  // ---- Installer-service detection and property lists -----------------------

  // True when the installer service is installed: its "Installer" executable
  // exists in the install location named by jorv.plist's "Version" branch, or
  // in the folder named by the version document jorvver.xml. Then `location`
  // is the folder of the executable (no trailing separator) and `version` the
  // installed version. On false `location` is unchanged, and so is `version`
  // unless jorv.plist had a "Version" (it then holds it). A damaged version
  // document counts as a missing service.
  static bool IsJORVInstalledOnMachine(std::string& location, std::string& version,
                                       const std::string& tag = std::string());

  // One string entry of a package's property list: type JORV reads
  // jorv.plist, VENDRA vendra.plist, any other type gives false. False when the
  // list is missing or damaged, the key is absent or its value is not a string.
  static bool GetPropertyOfAnJORVPackage(const QvConst::JORVPackageType& type, const std::string& key,
                                         std::string& value);
  static bool GetJORVPackageProperty(const std::string& key, std::string& value);
  static bool GetVendraPackageProperty(const std::string& key, std::string& value);

  // "Version" and "Location" of jorv.plist and of vendra.plist.
  static bool GetJORVPackageInstalledVersion(std::string& version, const std::string& tag = std::string());
  static bool GetVendraPackageInstalledVersion(std::string& version, const std::string& tag = std::string());
  static bool GetJORVPackageInstalledLocation(std::string& location, const std::string& tag = std::string());
  static bool GetVendraPackageInstalledLocation(std::string& location, const std::string& tag = std::string());

  // True when vendra.plist has a "Version" string.
  static bool IsVendraPackageInstalledOnMachine(const std::string& tag = std::string());

  // metadata folder/"jorv.plist" and metadata folder/"vendra.plist".
  static std::string GetJORVPackagePlistPath(const std::string& tag = std::string());
  static std::string GetVendraPackagePlistPath(const std::string& tag = std::string());

  // ---- Locations (AS is GetLibraryApplicationSupportDirectory) ---------------

  // The machine's Application Support folder; empty when the system gives none.
  static std::string GetLibraryApplicationSupportDirectory(const std::string& tag = std::string());
  // AS/Quoventa/QvJORV/V1, the install location.
  static std::string GetJORVInstallerLocation(const std::string& tag = std::string());
  // install location/Setup.
  static std::string GetJORVSetupDirPath(const std::string& tag = std::string());
  // jorv.plist's "Location"/Setup when that is a folder, else GetJORVSetupDirPath.
  static std::string GetJORVPackageSetupDirPath(const std::string& tag = std::string());
  // AS/Quoventa/JORV, the metadata folder.
  static std::string GetJORVMetaDataLocation(const std::string& tag = std::string());
  // metadata folder/metadata/BackUps and metadata folder/metadata/QvIX.
  static std::string GetJORVBackupsLocation(const std::string& tag = std::string());
  static std::string GetQvIXMetaDataLocation(const std::string& tag = std::string());
  // /Users/Shared, and /Users/Shared/Quoventa/JORV (also the Lmdb location).
  static std::string GetUsersSharedDirectory(const std::string& tag = std::string());
  static std::string GetJORVUsersSharedDirectory(const std::string& tag = std::string());
  static std::string GetJORVLmdbLocation(const std::string& tag = std::string());
  // /tmp and /tmp/QvJORVInstaller.run.lock, the run-lock file.
  static std::string GetJORVInstallerLockFileDirectory(const std::string& tag = std::string());
  static std::string GetJORVInstallerLockFilePath(const std::string& tag = std::string());

  // The service's cache folder: jorv.plist's "JORVCacheLocation" when it is an
  // absolute path, else the folder "jorv-cache" beside the install location
  // (the parent of jorv.plist's "Location" when that is absolute, else of
  // GetJORVInstallerLocation). Always absolute; never taken from the current
  // working directory.
  static std::string GetJORVCacheLocation(const std::string& tag = std::string());

  // ---- Known folders and cache -----------------------------------------------

  // The folders that count as the installer service's own, in order: the
  // cache location, then AS; each only when it is a non-empty absolute path.
  // WARNING: files inside them skip the dependency signature check; they are
  // a trust root.
  static std::vector<boost::filesystem::path> GetJORVKnownFolders(const std::string& tag = std::string());

  // True when `filePath` is `basePath` or lies inside it. Both must be
  // absolute; links are resolved first (as far as the paths exist), so a link
  // inside `basePath` that points outside it does not count. False when the
  // resolved relative path is empty or its text holds "..".
  static bool IsFilePathRelativeToBasePath(const boost::filesystem::path& basePath,
                                           const boost::filesystem::path& filePath);

  // True when an existing `executablePath` lies in one of the known folders.
  static bool IsExecutableRunningFromKnownFolders(const std::string& executablePath,
                                                  const std::string& tag = std::string());

  // Stops the processes that run from the cache folder (or `subFolder`
  // inside it) and removes that folder.
  static void RemoveJORVCacheLocation(const std::string& subFolder, const std::string& tag = std::string());

  // ---- Volumes, bundles and property lists ------------------------------------

  // Array of volume records {"path", "identifier", "label", "freeMemory"}; a
  // null value when no volume qualifies.
  static Json::Value GetListOfVolumes(const std::string& tag = std::string());

  // Bundle identifiers of running applications.
  static std::vector<std::string> GetRunningAppBundleIdentifiersList(const std::string& tag = std::string());

  // "CFBundleShortVersionString" of appPath/Contents/Info.plist.
  // ZRT_STATUS_SUCCESS or ZRT_STATUS_FAILED.
  static ZRTStatus GetAppFileVersion(const std::string& appPath, std::string& version,
                                     const std::string& tag = std::string());

  // Display name of the volume that holds `path`. ZRT_STATUS_SUCCESS or
  // ZRT_STATUS_INVALID_FILE_PATH.
  static ZRTStatus GetVolumeNameOfPath(const std::string& path, std::string& volumeName,
                                       const std::string& tag = std::string());
  static ZRTStatus GetVolumeNameOfPathImpl(const std::string& path, std::string& volumeName,
                                           const std::string& tag = std::string());

  // "/Volumes/" + the volume name of `path`; `initials` is set only on success.
  static ZRTStatus GetPathInitialsWithVolumeForPath(const std::string& path, std::string& initials,
                                                    const std::string& tag = std::string());
  static std::string GetPathInitialsWithVolumeForPathImpl(const std::string& volumeName,
                                                          const std::string& tag = std::string());

  // The executable of the bundle at `bundlePath`, or the empty text.
  static std::string GetAppPackageExecutablePath(const std::string& bundlePath,
                                                 const std::string& tag = std::string());

  // The string entry `key` of the property list at `plistPath`.
  static bool GetPlistFileData(const std::string& plistPath, const std::string& key, std::string& value,
                               const std::string& tag = std::string());

  // True when no file is left at `plistPath`.
  static bool RemovePlistFile(const std::string& plistPath);

  // Sets `key` to the string `value` in the list at `plistPath` (created with
  // its folders when missing) and writes it atomically; false for a file that
  // is not a readable property list.
  static bool UpdatePlistByKey(const std::string& plistPath, const std::string& key, const std::string& value,
                               const std::string& tag = std::string());

  // The installer service's log folder for the console user, the user or root.
  static std::string GetLogLocation(const std::string& tag = std::string());

  // ---- Asset-file versions ------------------------------------------------------

  static FileType GetFileType(const std::string& path, const std::string& tag = std::string());
  static bool IsFileTypeColorProfile(const std::string& path, const std::string& tag = std::string());
  // Each 0 with `version` set, or a failure code (30 to 35, a load status, or
  // ZRT_STATUS_INVALID_TYPE for a file of another kind); `version` is then unchanged.
  static int GetFontVersion(const std::string& path, std::string& version, const std::string& tag = std::string());
  static int GetColorProfileVersion(const std::string& path, std::string& version,
                                    const std::string& tag = std::string());
  static int GetICUFileVersion(const std::string& path, std::string& version,
                               const std::string& tag = std::string());
  static int GetCMAPFileVersion(const std::string& path, std::string& version,
                                const std::string& tag = std::string());

  // ---- Extraction thread sizing ---------------------------------------------------

  // `batch` scaled to the machine when it is adaptive and there is much work.
  static EntityBatch GetMaxThreadsAndBatchSizePerRequest(const EntityBatch& batch, const unsigned int& count,
                                                         const std::string& tag = std::string());
  // The thread count for `count` entities.
  static unsigned int GetMaxExtractionThreadCount(const EntityBatch& batch, const unsigned int& count,
                                                  const std::string& tag = std::string());
  // The thread count, with the batch size and the batch's userValue.
  static unsigned int GetMaxExtractionThreadCount(const EntityBatch& batch, const unsigned int& count,
                                                  unsigned int& batchSize, unsigned int& userValue,
                                                  const std::string& tag = std::string());
};

}  // namespace Quoventa::ZRTUtils
