// Drive icons: a label and two icons (with and without a cartridge) for the product's drives, written
// into the drive's hardware key when missing, from icon files in the configured folder.
#include <cstring>

#include "jovmf.h"
#include "kernel/pnp.h"
#include "kernel/zw.h"

namespace jov::jovmf {
namespace {

constexpr ULONG kFolderMaxBytes = 484;  // leaves room for a file name within 520 bytes

struct DriveModel {
  const char16_t* prefix;
  const char16_t* label;
  const char16_t* loaded;
  const char16_t* noMedia;
};

// USB ids of the maker (vendor 3A5C) and its models.
const DriveModel kModels[] = {
    {u"\\??\\USB#Vid_3A5C&Pid_0111#", u"VMT-K11U", u"VMT-K11U_disc.ico", u"VMT-K11U.ico"},
    {u"\\??\\USB#Vid_3A5C&Pid_0112#", u"VMT-K12U", u"VMT-K12U_disc.ico", u"VMT-K12U.ico"},
    {u"\\??\\SCSI#Optical&Ven_ZARV&Prod_VMT-K12F#", u"VMT-K12F", u"VMT-K12F_disc.ico", u"VMT-K12F.ico"},
    {u"\\??\\USB#Vid_3A5C&Pid_0210#", u"VMT-K210U", u"VMT-K12U_disc.ico", u"VMT-K12U.ico"},
    {u"\\??\\SCSI#Optical&Ven_ZARV&Prod_VMT-K210F#", u"VMT-K210F", u"VMT-K12F_disc.ico", u"VMT-K12F.ico"},
    {u"\\??\\USB#Vid_3A5C&Pid_0310#", u"VMT-K310U", u"VMT-K12U_disc.ico", u"VMT-K12U.ico"},
    {u"\\??\\SCSI#Optical&Ven_ZARV&Prod_VMT-K310F#", u"VMT-K310F", u"VMT-K12F_disc.ico", u"VMT-K12F.ico"},
    {u"\\??\\SCSI#Optical&Ven_QORVEN&Prod_VLT-K410F#", u"VLT-K410F", u"VMT-K12F_disc.ico", u"VMT-K12F.ico"},
};

std::u16string g_iconFolder;  // ends with a backslash: file names are appended as they are

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (RtlUpcaseUnicodeChar(text[i]) != RtlUpcaseUnicodeChar(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool DrulmfLoadIconFolder() {
  g_iconFolder.clear();
  Globals.IconFolderSet = 0;
  UNICODE_STRING keyName =
      MakeUnicodeString(u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return false;
  UNICODE_STRING valueName = MakeUnicodeString(u"IconFolder");
  alignas(8) UCHAR buffer[536] = {};
  ULONG returned = 0;
  NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof(buffer), &returned);
  ZwClose(key);
  if (!NT_SUCCESS(status)) return false;
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  const ULONG bytes = info->DataLength < 520 ? info->DataLength : 520;
  std::u16string folder(reinterpret_cast<const char16_t*>(info->Data), bytes / sizeof(WCHAR));
  folder = folder.substr(0, folder.find(u'\0'));
  if (folder.empty() || folder.size() * sizeof(WCHAR) > kFolderMaxBytes) return false;
  g_iconFolder = folder;
  Globals.IconFolderSet = 1;
  return true;
}

bool DrulmfMatchDriveModel(std::u16string_view symbolicLink, DriveIcons* icons) {
  for (const DriveModel& model : kModels) {
    if (!StartsWithNoCase(symbolicLink, model.prefix)) continue;
    icons->label = model.label;
    icons->loadedIcon = g_iconFolder + model.loaded;
    icons->noMediaIcon = g_iconFolder + model.noMedia;
    return true;
  }
  return false;
}

bool DrulmfSetRegistryValueIfMissing(HANDLE key, PCWSTR valueName, const std::u16string& text, ULONG type) {
  UNICODE_STRING name = MakeUnicodeString(valueName);
  alignas(8) UCHAR scratch[536];
  ULONG returned = 0;
  if (ZwQueryValueKey(key, &name, KeyValuePartialInformation, scratch, sizeof(scratch), &returned) !=
      STATUS_OBJECT_NAME_NOT_FOUND) {
    return false;
  }
  // The text and one zero character (for a multi-string the list's end is the value's end).
  std::u16string data = text;
  data.push_back(u'\0');
  return NT_SUCCESS(
      ZwSetValueKey(key, &name, 0, type, data.data(), static_cast<ULONG>(data.size() * sizeof(WCHAR))));
}

bool DrulmfSetDriveIcons(HANDLE hardwareKey, const DriveIcons& icons) {
  const std::pair<PCWSTR, std::pair<const std::u16string*, ULONG>> values[] = {
      {u"Label", {&icons.label, REG_SZ}},
      {u"Icons", {&icons.loadedIcon, REG_MULTI_SZ}},
      {u"NoMediaIcons", {&icons.noMediaIcon, REG_MULTI_SZ}},
  };
  for (const auto& [name, value] : values) {
    if (value.first->size() * sizeof(WCHAR) >= 523) break;
    DrulmfSetRegistryValueIfMissing(hardwareKey, name, *value.first, value.second);
  }
  return true;
}

PDEVICE_OBJECT DrulmfQueryTargetDevice(PFILE_OBJECT file) {
  PDEVICE_OBJECT target = nullptr;
  return NT_SUCCESS(IoGetRelatedTargetDevice(file, &target)) ? target : nullptr;
}

NTSTATUS DrulmfDriveArrivalCallback(PVOID notification, PVOID) {
  const auto* change = static_cast<const DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(notification);
  if (!change || change->Size < sizeof(DEVICE_INTERFACE_CHANGE_NOTIFICATION) || !change->SymbolicLinkName ||
      std::memcmp(&change->Event, &GUID_DEVICE_INTERFACE_ARRIVAL, sizeof(GUID)) != 0) {
    return STATUS_SUCCESS;
  }
  DriveIcons icons;
  if (!DrulmfMatchDriveModel(View(*change->SymbolicLinkName), &icons)) return STATUS_SUCCESS;
  // The device behind the link names the device whose hardware key is written. It is opened as a
  // device only (no data rights): an open for data would mount the cartridge's volume from inside the
  // drive's arrival, before the drive has its letter.
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, change->SymbolicLinkName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  IO_STATUS_BLOCK iosb{};
  HANDLE handle = nullptr;
  NTSTATUS status = ZwCreateFile(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &iosb, nullptr, 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return STATUS_SUCCESS;
  PFILE_OBJECT file = nullptr;
  status = ObReferenceObjectByHandle(handle, 0, IoFileObjectType, KernelMode, reinterpret_cast<PVOID*>(&file), nullptr);
  ZwClose(handle);
  if (!NT_SUCCESS(status)) return STATUS_SUCCESS;
  if (PDEVICE_OBJECT physical = DrulmfQueryTargetDevice(file)) {
    HANDLE key = nullptr;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(physical, PLUGPLAY_REGKEY_DEVICE, KEY_READ | KEY_WRITE, &key))) {
      DrulmfSetDriveIcons(key, icons);
      ZwClose(key);
    }
    ObDereferenceObject(physical);
  }
  ObDereferenceObject(file);
  return STATUS_SUCCESS;
}

void DrulmfRegisterDriveArrivals() {
  static GUID classes[2] = {GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVINTERFACE_DISK};
  for (size_t i = 0; i < std::size(classes); ++i) {
    const NTSTATUS status = IoRegisterPlugPlayNotification(
        EventCategoryDeviceInterfaceChange, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES, &classes[i],
        Globals.DriverObject, DrulmfDriveArrivalCallback, nullptr, &Globals.DriveArrivalEntry[i]);
    if (!NT_SUCCESS(status)) {
      Globals.DriveArrivalEntry[i] = nullptr;
      LOG(1, 'E', nullptr, u"IoRegisterPlugPlayNotification failed status=%08X", status);
    }
  }
}

void DrulmfUnregisterDriveArrivals() {
  for (PVOID& entry : Globals.DriveArrivalEntry) {
    if (entry) IoUnregisterPlugPlayNotification(entry);
    entry = nullptr;
  }
}

}  // namespace jov::jovmf
