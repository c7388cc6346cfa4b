// Mounted volumes on Linux: the mount table and the properties of each
// mounted file system, in the shape the volume queries of the utility library
// expect (every property can fail to be read, and says why).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quoventa::Platform::Volumes {

// One row of the mount table.
struct MountEntry {
  std::string from;     // the mounted-from name (a device, or a pseudo name such as "proc")
  std::string on;       // the mount point
  std::string type;     // the file-system type, such as "ext4" or "vfat"
  std::string options;  // the mount options, comma separated
};

// The answer of one property query: `ok` false means the property could not
// be read, and `error` then holds a readable reason; `value` is meaningful
// only when `ok` is true.
template <typename T>
struct Reading {
  bool ok = false;
  T value{};
  std::string error;
};

// The mount table that is read: "/proc/self/mounts". When the test hooks are
// compiled in, QV_MOUNT_TABLE may name another file in the same format.
std::string MountTablePath();

// Every row of the mount table, in table order. False when the table cannot
// be opened; `error` then says why and `entries` is left unchanged.
[[nodiscard]] bool ReadMountTable(std::vector<MountEntry>& entries, std::string& error);

// The row of the volume that holds `path`: the mount point that is the
// longest whole-component prefix of the resolved path, the row listed last
// when several are mounted on it. False when `path` cannot be resolved or no
// row holds it (`error` says why; `entry` unchanged).
[[nodiscard]] bool FindVolumeOfPath(const std::string& path, MountEntry& entry,
                                    std::string& error);

// Each property first checks that the mount point is a reachable folder; when
// it is not, the property could not be read.

// The volume is mounted read-only (the "ro" option).
Reading<bool> IsReadOnly(const MountEntry& entry);

// This process may create files in the mount point: false on a read-only
// volume, else the access check of the effective ids.
Reading<bool> IsWritable(const MountEntry& entry);

// A user would browse it: anything but a pseudo file system (proc, sysfs,
// cgroup, devpts and the like).
Reading<bool> IsBrowsable(const MountEntry& entry);

// Whether the volume lives on a device of this machine. No value (nullopt)
// for network and pseudo file systems, which have no device; false for a
// device the kernel marks as removable; true otherwise.
Reading<std::optional<bool>> IsInternal(const MountEntry& entry);

// The name shown for the volume: the file-system label when the device has
// one, else the last component of the mount point ("/" takes the last
// component of the mounted-from name).
Reading<std::string> LocalizedName(const MountEntry& entry);

// Bytes an unprivileged user may still write on the volume.
Reading<std::uint64_t> AvailableCapacity(const MountEntry& entry);

// The file-system type tells names apart by letter case (vfat, exfat, ntfs,
// hfsplus and SMB shares do not).
Reading<bool> SupportsCaseSensitiveNames(const MountEntry& entry);

}  // namespace Quoventa::Platform::Volumes
