// FileUtils: mounted volumes, their case sensitivity and the volume name of a
// path, over the platform's mount table.
#include <json/json.h>

#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/file_utils_volumes.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "platform/platform_root.h"
#include "platform/volumes.h"

namespace Quoventa::ZRTUtils {
namespace {

namespace Volumes = Quoventa::Platform::Volumes;
using UtilsLogStatementManager::LogStatement;

// True when a volume property was read; otherwise one Error line with the
// reason, as every failed property read reports itself.
template <typename T>
bool CheckSuccess(const Volumes::Reading<T>& reading) {
  // Logs under the name "CheckSuccess", not the caller's name, and leaves the reading unchanged.
  if (reading.ok) return true;
  LogUtils::Logging(LOGLEVEL_ERROR, LogStatement("[", "CheckSuccess", "]"), reading.error);
  return false;
}

// The root volume's row, as a reading so that a table without one fails like
// any other property.
Volumes::Reading<Volumes::MountEntry> VolumeOf(const std::string& path) {
  Volumes::Reading<Volumes::MountEntry> reading;
  // ok mirrors FindVolumeOfPath's result; value and error are filled through its out-parameters.
  reading.ok = Volumes::FindVolumeOfPath(path, reading.value, reading.error);
  return reading;
}

// Example: EndsWith("/System/Volumes/Data", "/Data") is true; a text shorter than the suffix is
// false before compare is reached.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// False both for a case-insensitive volume and for any failed read, so a failure looks like
// insensitivity.
bool CheckCaseSensitive(const std::string& path, const std::string& /*tag*/) {
  const auto volume = VolumeOf(path);
  if (!CheckSuccess(volume)) return false;
  const auto sensitive = Volumes::SupportsCaseSensitiveNames(volume.value);
  return CheckSuccess(sensitive) && sensitive.value;
}

// Here any failed read falls back to true (case-insensitive), the opposite default from
// CheckCaseSensitive.
bool FileUtils::IsDefaultDriveCaseInsensitive(const std::string& /*tag*/) {
  const auto root = VolumeOf("/");
  if (!CheckSuccess(root)) return true;
  const auto sensitive = Volumes::SupportsCaseSensitiveNames(root.value);
  if (!CheckSuccess(sensitive)) return true;
  return !sensitive.value;
}

// A failed mount-table read returns an empty list without a log line.
std::vector<std::string> FileUtils::GetListOfCaseInsensitiveVolumes(const std::string& /*tag*/) {
  std::vector<std::string> result;
  std::vector<Volumes::MountEntry> entries;
  std::string error;
  if (!Volumes::ReadMountTable(entries, error)) return result;
  for (const auto& entry : entries) {
    // Only the presence of the value counts: external volumes are listed too.
    const auto internal = Volumes::IsInternal(entry);
    if (!CheckSuccess(internal) || !internal.value.has_value()) continue;
    const auto sensitive = Volumes::SupportsCaseSensitiveNames(entry);
    // A volume whose sensitivity read fails is not skipped, so it is listed as case-insensitive.
    if (CheckSuccess(sensitive) && sensitive.value) continue;
    result.push_back(entry.on);
  }
  return result;
}

// A volume with any failed read is skipped after its Error line. With no volumes kept, or a failed
// mount-table read, the result is a null Json::Value, not an empty array.
Json::Value FileUtils::GetListOfVolumes(const std::string& tag) {
  const std::string prefix = LogStatement("[", __func__, "]");
  Json::Value volumes;
  std::vector<Volumes::MountEntry> entries;
  std::string error;
  if (!Volumes::ReadMountTable(entries, error)) return volumes;
  for (const auto& entry : entries) {
    const auto browsable = Volumes::IsBrowsable(entry);
    if (!CheckSuccess(browsable)) continue;
    const auto readOnly = Volumes::IsReadOnly(entry);
    if (!CheckSuccess(readOnly)) continue;
    const auto writable = Volumes::IsWritable(entry);
    if (!CheckSuccess(writable)) continue;
    if (!browsable.value || readOnly.value || !writable.value) {
      LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "Ignored volume:", entry.from, "at", entry.on);
      continue;
    }
    const auto name = Volumes::LocalizedName(entry);
    if (!CheckSuccess(name)) continue;
    const auto capacity = Volumes::AvailableCapacity(entry);
    if (!CheckSuccess(capacity)) continue;

    Json::Value record;
    record["path"] = entry.on;
    record["identifier"] = entry.from;
    // Example: a volume named "Macintosh HD" mounted at "/System/Volumes/Data" gets the label
    // "Macintosh HD - Data".
    record["label"] = EndsWith(entry.on, "/Data") ? name.value + " - Data" : name.value;
    record["freeMemory"] = Json::Value::UInt64(capacity.value);
    volumes.append(record);
    LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "Retrieved volume:", entry.from, "at", entry.on);
  }
  return volumes;
}

ZRTStatus FileUtils::GetVolumeNameOfPath(const std::string& path, std::string& volumeName,
                                         const std::string& tag) {
  if (!FileSystemUtil::IsFileExists(path, tag)) {
    LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", __func__, "]"), tag, "File path :", path,
                      "doesn't exist.");
    return ZRT_STATUS_INVALID_FILE_PATH;
  }
  return GetVolumeNameOfPathImpl(path, volumeName, tag);
}

// Skips the existence check; every failure, including an empty localized name, maps to
// ZRT_STATUS_INVALID_FILE_PATH.
ZRTStatus FileUtils::GetVolumeNameOfPathImpl(const std::string& path, std::string& volumeName,
                                             const std::string& /*tag*/) {
  Volumes::MountEntry entry;
  std::string error;
  if (!Volumes::FindVolumeOfPath(path, entry, error)) return ZRT_STATUS_INVALID_FILE_PATH;
  const auto name = Volumes::LocalizedName(entry);
  if (!name.ok || name.value.empty()) return ZRT_STATUS_INVALID_FILE_PATH;
  volumeName = name.value;
  return ZRT_STATUS_SUCCESS;
}

ZRTStatus FileUtils::GetPathInitialsWithVolumeForPath(const std::string& path,
                                                      std::string& initials,
                                                      const std::string& tag) {
  std::string name;
  const ZRTStatus status = GetVolumeNameOfPath(path, name, tag);
  // initials is written only on success; any other status is passed through unchanged.
  if (status == ZRT_STATUS_SUCCESS) initials = GetPathInitialsWithVolumeForPathImpl(name, tag);
  return status;
}

std::string FileUtils::GetPathInitialsWithVolumeForPathImpl(const std::string& volumeName,
                                                            const std::string& /*tag*/) {
  // Example: the volume name "Backup" gives SystemPath("/Volumes/") + "Backup".
  return Quoventa::Platform::SystemPath("/Volumes/") + volumeName;
}

}  // namespace Quoventa::ZRTUtils
