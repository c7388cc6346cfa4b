// The mount table through getmntent, and volume properties from the table row,
// the mount point's status and sysfs.
#include "platform/volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "qv_build_settings.h"

namespace Quoventa::Platform::Volumes {
namespace {

// The table of the reading process's own mount namespace, so rows match the paths this process
// sees.
constexpr const char* kDefaultMountTable = "/proc/self/mounts";

// File systems without storage of their own: kernel interfaces and memory.
const std::set<std::string>& PseudoTypes() {
  // Built once on first call; IsBrowsable and IsInternal match the type string exactly against
  // these names.
  static const std::set<std::string> types = {
      "autofs",    "binfmt_misc", "bpf",      "cgroup",     "cgroup2", "configfs",
      "debugfs",   "devpts",      "devtmpfs", "efivarfs",   "fusectl", "hugetlbfs",
      "mqueue",    "nsfs",        "proc",     "pstore",     "ramfs",   "rootfs",
      "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",     "tmpfs",   "tracefs"};
  return types;
}

// File systems reached over the network: they have no device of this machine.
const std::set<std::string>& NetworkTypes() {
  // Exact matching is why "fuse.sshfs" is listed beside "sshfs": a FUSE mount reports the longer
  // type.
  static const std::set<std::string> types = {"9p",    "afs",  "ceph",      "cifs",
                                              "fuse.sshfs", "glusterfs", "ncpfs", "nfs",
                                              "nfs4",  "smb3", "smbfs",     "sshfs"};
  return types;
}

// File systems that treat names differing only in letter case as one name.
const std::set<std::string>& CaseInsensitiveTypes() {
  // Used only by SupportsCaseSensitiveNames; a type missing here is reported as case sensitive.
  static const std::set<std::string> types = {"cifs", "exfat", "hfs",  "hfsplus", "msdos",
                                              "ntfs", "ntfs3", "smb3", "smbfs",   "vfat"};
  return types;
}

// Formats "what: reason" from the error number the caller passes in.
std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The mount point must be a folder we can reach before anything is said about
// the volume; a stale row (unmounted since, or a fake table) cannot be read.
bool CheckMountPoint(const MountEntry& entry, std::string& error) {
  struct stat st {};
  // stat follows symbolic links, so a mount point reached through a link to a folder still passes.
  if (stat(entry.on.c_str(), &st) != 0) {
    error = ErrnoText("The volume at " + entry.on + " could not be read", errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "The volume at " + entry.on + " could not be read: not a folder";
    return false;
  }
  return true;
}

template <typename T>
Reading<T> Failed(std::string error) {
  Reading<T> reading;
  reading.error = std::move(error);
  return reading;
}

template <typename T>
Reading<T> Read(T value) {
  Reading<T> reading;
  reading.ok = true;
  reading.value = std::move(value);
  return reading;
}

// Matches whole comma-separated items only: for "ro", "rw,ro" matches, while
// "rw,errors=remount-ro" does not. Empty `options` gives one empty item, which never equals a
// non-empty `wanted`.
bool HasOption(const std::string& options, const std::string& wanted) {
  std::size_t start = 0;
  while (start <= options.size()) {
    const std::size_t comma = options.find(',', start);
    const std::size_t end = comma == std::string::npos ? options.size() : comma;
    // compare with a count of end - start succeeds only when the item has exactly the length and
    // bytes of `wanted`.
    if (options.compare(start, end - start, wanted) == 0) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// Trailing slashes are dropped first, so "/media/u/stick/" gives "stick"; "/" alone gives an empty
// string, and a name without a slash such as "proc" is returned as is.
std::string LastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Resolved(const std::string& path) {
  // realpath allocates the result with malloc when given no buffer, hence free as the deleter; on
  // failure the result is empty and errno is left for the caller.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// udev writes unusual label bytes as \xNN in the link names of by-label.
std::string DecodeUdevName(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Needs two hex digits after "\x"; a shorter or malformed sequence is copied unchanged.
    // Example: "My\x20Disk" becomes "My Disk".
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

// The file-system label of a device, from the links udev keeps for labels.
std::string DeviceLabel(const std::string& device) {
  // Only device paths can have a label; names such as "proc" or a network share stop here.
  if (device.rfind("/dev/", 0) != 0) return std::string();
  const std::string target = Resolved(device);
  if (target.empty()) return std::string();
  const std::string folder = "/dev/disk/by-label";
  struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return std::string();
  while (const dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // Both sides are resolved, so a device named through a link (a mapper name, say) matches its
    // label link; the first matching entry wins.
    if (Resolved(folder + "/" + name) == target) return DecodeUdevName(name);
  }
  return std::string();
}

// "1" in the removable flag of the device or of the disk that holds the
// partition.
bool DeviceIsRemovable(const std::string& device) {
  const std::string target = Resolved(device);
  if (target.empty()) return false;
  // The sysfs entry is found by the device's final name, e.g. /dev/sdb1 resolves to sdb1 under
  // /sys/class/block.
  const std::string sysfs = Resolved("/sys/class/block/" + LastComponent(target));
  if (sysfs.empty()) return false;
  // The first readable flag decides; when the device's own folder has no flag, as for a partition,
  // its parent, the whole disk, is read.
  for (const std::string& flag : {sysfs + "/removable", sysfs + "/../removable"}) {
    std::ifstream in(flag);
    std::string value;
    if (in >> value) return value == "1";
  }
  return false;
}

}  // namespace

std::string MountTablePath() {
#if QV_TEST_HOOKS
  const char* table = std::getenv("QV_MOUNT_TABLE");
  // An empty QV_MOUNT_TABLE is ignored and the default table is read.
  if (table != nullptr && table[0] != '\0') return table;
#endif
  return kDefaultMountTable;
}

bool ReadMountTable(std::vector<MountEntry>& entries, std::string& error) {
  const std::string path = MountTablePath();
  // glibc opens the table close-on-exec.
  std::unique_ptr<FILE, decltype(&endmntent)> table(setmntent(path.c_str(), "r"), &endmntent);
  if (!table) {
    error = ErrnoText("The mount table " + path + " could not be opened", errno);
    return false;
  }
  std::vector<MountEntry> rows;
  // Large enough for four escaped maximal paths, so no row is split in two.
  std::vector<char> buffer(4 * 4 * PATH_MAX);
  mntent row {};
  // getmntent_r points the row's fields into `buffer` and overwrites it on the next call, so each
  // row is copied into strings before reading on.
  while (getmntent_r(table.get(), &row, buffer.data(), static_cast<int>(buffer.size())) !=
         nullptr) {
    rows.push_back({row.mnt_fsname, row.mnt_dir, row.mnt_type, row.mnt_opts});
  }
  // Rows are gathered apart and moved in at the end, so `entries` is replaced as a whole.
  entries = std::move(rows);
  return true;
}

bool FindVolumeOfPath(const std::string& path, MountEntry& entry, std::string& error) {
  const std::string resolved = Resolved(path);
  if (resolved.empty()) {
    error = ErrnoText("The path " + path + " could not be resolved", errno);
    return false;
  }
  std::vector<MountEntry> entries;
  if (!ReadMountTable(entries, error)) return false;
  const MountEntry* best = nullptr;
  for (const MountEntry& candidate : entries) {
    const std::string& on = candidate.on;
    // "/" holds every path; otherwise the mount point must equal the path or be followed by "/" in
    // it, so "/mnt/a" holds "/mnt/a/b" but not "/mnt/ab".
    const bool holds =
        on == "/" || resolved == on ||
        (resolved.size() > on.size() && resolved.compare(0, on.size(), on) == 0 &&
         resolved[on.size()] == '/');
    // ">=" lets a later row on the same mount point replace an earlier one. Example: rows "/",
    // "/home", "/home" and "/home/u/f" pick the second "/home" row.
    if (holds && (best == nullptr || on.size() >= best->on.size())) best = &candidate;
  }
  if (best == nullptr) {
    error = "No mounted volume holds " + resolved;
    return false;
  }
  entry = *best;
  return true;
}

Reading<bool> IsReadOnly(const MountEntry& entry) {
  std::string error;
  if (!CheckMountPoint(entry, error)) return Failed<bool>(error);
  // Reads the option from the table row rather than asking the file system.
  return Read(HasOption(entry.options, "ro"));
}

Reading<bool> IsWritable(const MountEntry& entry) {
  std::string error;
  if (!CheckMountPoint(entry, error)) return Failed<bool>(error);
  if (HasOption(entry.options, "ro")) return Read(false);
  // AT_EACCESS checks with the effective ids; X_OK is asked too, because creating an entry in a
  // folder needs search permission as well as write.
  if (faccessat(AT_FDCWD, entry.on.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return Read(true);
  // errno is saved before building the message, which could change it.
  const int failure = errno;
  // These three errors are a clear "no"; any other error means the answer could not be found.
  if (failure == EACCES || failure == EROFS || failure == EPERM) return Read(false);
  return Failed<bool>(ErrnoText("The volume at " + entry.on + " could not be read", failure));
}

Reading<bool> IsBrowsable(const MountEntry& entry) {
  std::string error;
  if (!CheckMountPoint(entry, error)) return Failed<bool>(error);
  return Read(PseudoTypes().count(entry.type) == 0);
}

Reading<std::optional<bool>> IsInternal(const MountEntry& entry) {
  std::string error;
  if (!CheckMountPoint(entry, error)) return Failed<std::optional<bool>>(error);
  if (PseudoTypes().count(entry.type) != 0 || NetworkTypes().count(entry.type) != 0) {
    return Read(std::optional<bool>());
  }
  // A device that cannot be resolved or has no readable removable flag counts as not removable, so
  // the volume reads as internal.
  return Read(std::optional<bool>(!DeviceIsRemovable(entry.from)));
}

Reading<std::string> LocalizedName(const MountEntry& entry) {
  std::string error;
  if (!CheckMountPoint(entry, error)) return Failed<std::string>(error);
  std::string name = DeviceLabel(entry.from);
  // Example: /dev/sdb1 without a label on /media/u/stick gives "stick"; "/" mounted from /dev/sda2
  // gives "sda2".
  if (name.empty()) name = LastComponent(entry.on == "/" ? entry.from : entry.on);
  return Read(name);
}

Reading<std::uint64_t> AvailableCapacity(const MountEntry& entry) {
  std::string error;
  if (!CheckMountPoint(entry, error)) return Failed<std::uint64_t>(error);
  struct statvfs info {};
  if (statvfs(entry.on.c_str(), &info) != 0) {
    return Failed<std::uint64_t>(
        ErrnoText("The free space of " + entry.on + " could not be read", errno));
  }
  // f_bavail counts fragment-sized blocks free to unprivileged users; both are widened to 64 bits
  // first, so 1000 blocks of 4096 bytes give 4096000.
  return Read(static_cast<std::uint64_t>(info.f_bavail) *
              static_cast<std::uint64_t>(info.f_frsize));
}

Reading<bool> SupportsCaseSensitiveNames(const MountEntry& entry) {
  std::string error;
  if (!CheckMountPoint(entry, error)) return Failed<bool>(error);
  // Decided by the type name alone, without testing the volume.
  return Read(CaseInsensitiveTypes().count(entry.type) == 0);
}

}  // namespace Quoventa::Platform::Volumes
