// ZwLoadDriver over the machine's table of driver entries. A driver library adds its entry to the table
// under its service key name (jov::kernel::DriverEntryRegistrar, usually a static object), so the
// kernel runtime can load a driver without depending on it. A load creates the driver object
// ("\Driver\name", or "\FileSystem\name" for a file system) and runs the entry with the service key.
#include <map>
#include <mutex>

#include "base/text.h"
#include "io_internal.h"
#include "kernel/zw.h"

namespace jov::kernel {
namespace {

struct DriverEntry {
  PDRIVER_INITIALIZE entry;
  DriverKind kind;
};

struct EntryTable {
  std::mutex mutex;
  std::map<std::u16string, DriverEntry> entries;  // by lowered service name
};

EntryTable& Entries() {
  static auto* table = new EntryTable;
  return *table;
}

constexpr std::u16string_view kServicesKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

// The service key name of a service key path; empty when the path is not one.
std::u16string_view ServiceName(std::u16string_view path) {
  if (path.size() <= kServicesKey.size()) return {};
  if (AsciiLowercase(path.substr(0, kServicesKey.size())) != AsciiLowercase(kServicesKey)) return {};
  std::u16string_view name = path.substr(kServicesKey.size());
  return name.find(u'\\') == std::u16string_view::npos ? name : std::u16string_view{};
}

}  // namespace

void RegisterDriverEntry(std::u16string_view serviceName, PDRIVER_INITIALIZE entry, DriverKind kind) {
  EntryTable& table = Entries();
  std::lock_guard lock(table.mutex);
  table.entries[AsciiLowercase(serviceName)] = DriverEntry{entry, kind};
}

void UnregisterDriverEntry(std::u16string_view serviceName) {
  EntryTable& table = Entries();
  std::lock_guard lock(table.mutex);
  table.entries.erase(AsciiLowercase(serviceName));
}

DriverEntryRegistrar::DriverEntryRegistrar(std::u16string_view serviceName, PDRIVER_INITIALIZE entry, DriverKind kind) {
  RegisterDriverEntry(serviceName, entry, kind);
}

}  // namespace jov::kernel

NTSTATUS ZwLoadDriver(PUNICODE_STRING DriverServiceName) {
  using namespace jov::kernel;
  // Loading a driver is the system's business: a client holds no load privilege of its own.
  if (ExGetPreviousMode() != KernelMode &&
      !SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE), ExGetPreviousMode())) {
    return STATUS_PRIVILEGE_NOT_HELD;
  }
  if (!DriverServiceName) return STATUS_INVALID_PARAMETER;
  std::u16string_view service = ServiceName(jov::View(*DriverServiceName));
  if (service.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  DriverEntry found;
  {
    EntryTable& table = Entries();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(AsciiLowercase(service));
    if (it == table.entries.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    found = it->second;
  }
  std::u16string objectName = found.kind == DriverKind::FileSystem ? u"\\FileSystem\\" : u"\\Driver\\";
  objectName += service;
  if (FindDriver(objectName)) return STATUS_IMAGE_ALREADY_LOADED;
  UNICODE_STRING name = jov::MakeUnicodeString(objectName);
  NTSTATUS status = IoCreateDriver(&name, found.entry);
  return status == STATUS_OBJECT_NAME_COLLISION ? STATUS_IMAGE_ALREADY_LOADED : status;
}
