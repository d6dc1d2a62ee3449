// Local disks from the kernel's device tree: the block device of a folder's file system, its whole
// disk's removable flag and identity, and the "\\.\X:" handle that reports them and ejects the drive
// (the unmount of its file system).
#include "win32/host_devices.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "base/dos_path.h"
#include "storage/control_codes.h"

extern char** environ;

namespace jov::win32 {
namespace {

constexpr const char* kSysfsVariable = "JOV_SYSFS_ROOT";

std::string Trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// FSCTL_LOCK_VOLUME: a local drive has nothing to lock on the host; the unmount refuses a busy one.
constexpr DWORD kLockVolume = 0x00090018;

// The mount point of the file system that holds `folder`: its highest folder on the same device.
std::filesystem::path MountPointOf(const std::filesystem::path& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return {};
  std::filesystem::path point = std::filesystem::weakly_canonical(folder);
  while (point.has_parent_path() && point.parent_path() != point) {
    struct stat up {};
    if (stat(point.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    point = point.parent_path();
  }
  return point;
}

// Ejects a local drive the platform's way: its file system is unmounted with umount. Only a drive
// whose folder is a mount point of its own has a file system to give up; a folder inside another file
// system, and the system's root, are refused.
BOOL UnmountLocalDrive(const std::filesystem::path& root) {
  const std::filesystem::path point = MountPointOf(root);
  std::error_code ec;
  if (point.empty() || point == point.root_path() || point != std::filesystem::weakly_canonical(root, ec)) {
    return Fail(ERROR_INVALID_FUNCTION);
  }
  std::string program = "umount", target = point.string();
  char* argv[] = {program.data(), target.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return Fail(ERROR_FILE_NOT_FOUND);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TRUE : Fail(ERROR_BUSY);
}

class LocalDriveDevice : public HandleObject {
 public:
  LocalDriveDevice(std::filesystem::path root, LocalDisk disk) : root_(std::move(root)), disk_(std::move(disk)) {}

  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const {
    if (code == kLockVolume) return TRUE;
    if (code == IOCTL_STORAGE_EJECT_MEDIA || code == IOCTL_DISK_EJECT_MEDIA) return UnmountLocalDrive(root_);
    if (code != IOCTL_STORAGE_QUERY_PROPERTY) return Fail(ERROR_INVALID_FUNCTION);
    STORAGE_PROPERTY_QUERY query{};
    if (!in || inSize < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters)) return Fail(ERROR_INVALID_PARAMETER);
    std::memcpy(&query, in, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery)
      return Fail(ERROR_NOT_SUPPORTED);
    // The descriptor followed by its three strings.
    std::vector<uint8_t> record(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
    STORAGE_DEVICE_DESCRIPTOR header{};
    auto append = [&](const std::string& text) -> ULONG {
      const auto offset = static_cast<ULONG>(record.size());
      record.insert(record.end(), text.begin(), text.end());
      record.push_back(0);
      return offset;
    };
    header.DeviceType = 0;  // direct access
    header.RemovableMedia = disk_.removable;
    header.VendorIdOffset = append(disk_.vendor);
    header.ProductIdOffset = append(disk_.model);
    header.ProductRevisionOffset = append(disk_.revision);
    header.BusType = BusTypeUnknown;
    header.Version = sizeof header;
    header.Size = static_cast<ULONG>(record.size());
    std::memcpy(record.data(), &header, offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
    if (!out || outSize < sizeof(STORAGE_DESCRIPTOR_HEADER)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(record.size()));
    std::memcpy(out, record.data(), n);
    if (returned) *returned = n;
    return TRUE;
  }

 private:
  std::filesystem::path root_;
  LocalDisk disk_;
};

}  // namespace

std::filesystem::path SysfsRoot() {
  const char* root = std::getenv(kSysfsVariable);
  return root && *root ? std::filesystem::path(root) : std::filesystem::path("/sys");
}

void SetSysfsRoot(const std::filesystem::path& root) {
  if (root.empty()) {
    unsetenv(kSysfsVariable);
  } else {
    setenv(kSysfsVariable, std::filesystem::absolute(root).c_str(), 1);
  }
}

std::optional<std::string> ReadSysfsLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  char line[256] = {};
  in.getline(line, sizeof line);
  if (in.bad()) return std::nullopt;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

LocalDisk LocalDiskOf(const std::filesystem::path& folder) {
  LocalDisk disk;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || major(st.st_dev) == 0) return disk;
  std::error_code ec;
  const std::filesystem::path node =
      SysfsRoot() / "dev" / "block" / (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  std::filesystem::path device = std::filesystem::canonical(node, ec);
  if (ec) return disk;
  // A partition's whole disk is its parent in the tree.
  if (std::filesystem::exists(device / "partition", ec)) device = device.parent_path();
  disk.found = true;
  disk.removable = ReadSysfsLine(device / "removable").value_or("0") == "1";
  disk.vendor = Trimmed(ReadSysfsLine(device / "device" / "vendor").value_or(""));
  disk.model = Trimmed(ReadSysfsLine(device / "device" / "model").value_or(""));
  disk.revision = Trimmed(ReadSysfsLine(device / "device" / "rev").value_or(""));
  return disk;
}

HANDLE OpenLocalDriveDevice(std::u16string_view device) {
  if (device.size() != 2 || device[1] != u':') return nullptr;
  const std::filesystem::path root = DriveRoot(device[0]);
  if (root.empty()) return nullptr;
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(std::make_shared<LocalDriveDevice>(root, LocalDiskOf(root)));
  return handle ? handle : INVALID_HANDLE_VALUE;
}

std::optional<BOOL> LocalDriveDeviceControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out,
                                            DWORD outSize, DWORD* returned) {
  auto object = std::dynamic_pointer_cast<LocalDriveDevice>(LookupHandle(device));
  if (!object) return std::nullopt;
  if (returned) *returned = 0;
  return object->Control(code, in, inSize, out, outSize, returned);
}

}  // namespace jov::win32
