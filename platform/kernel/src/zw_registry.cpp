// Zw registry calls on the machine's registry store. A key handle holds a store key; every call reads
// the store afresh, so values that user-mode programs set are seen at once.
#include <algorithm>
#include <cstddef>
#include <new>

#include "base/text.h"
#include "kernel/ex.h"
#include "kernel/zw.h"
#include "registry/store.h"

namespace {

constexpr ULONG kKeyTag = jov::PoolTag("CmKy");

struct KeyObject {
  jov::registry::Key Key;
};

void DeleteKeyObject(PVOID object) { static_cast<KeyObject*>(object)->Key.~Key(); }

OBJECT_TYPE g_keyType{"Key", DeleteKeyObject};

// The key of a handle; STATUS_OBJECT_TYPE_MISMATCH for a handle of another kind.
NTSTATUS KeyOfHandle(HANDLE handle, jov::registry::Key* key) {
  PVOID object = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(handle, 0, CmKeyObjectType, ExGetPreviousMode(), &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *key = static_cast<KeyObject*>(object)->Key;
  ObDereferenceObject(object);
  return STATUS_SUCCESS;
}

NTSTATUS KeyPath(POBJECT_ATTRIBUTES attributes, std::u16string* path) {
  if (!attributes || !attributes->ObjectName) return STATUS_OBJECT_NAME_INVALID;
  std::u16string_view name = jov::View(*attributes->ObjectName);
  if (!attributes->RootDirectory) {
    *path = name;
    return STATUS_SUCCESS;
  }
  jov::registry::Key root;
  NTSTATUS status = KeyOfHandle(attributes->RootDirectory, &root);
  if (!NT_SUCCESS(status)) return status;
  *path = root.Path() + u"\\" + std::u16string(name);
  return STATUS_SUCCESS;
}

NTSTATUS InsertKey(const jov::registry::Key& key, ACCESS_MASK access, PHANDLE handle) {
  auto* object = static_cast<KeyObject*>(jov::kernel::ObAllocateObject(CmKeyObjectType, sizeof(KeyObject), kKeyTag));
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  new (&object->Key) jov::registry::Key(key);
  NTSTATUS status = jov::kernel::ObInsertHandle(object, access, handle);
  ObDereferenceObject(object);
  return status;
}

std::u16string_view ValueName(PUNICODE_STRING name) { return name ? jov::View(*name) : std::u16string_view(); }

constexpr ULONG AlignUp8(ULONG n) { return (n + 7) & ~7u; }

// Writes a value record of the class with the size rules of the platform.
NTSTATUS FillValue(const jov::registry::Value& value, KEY_VALUE_INFORMATION_CLASS infoClass, PVOID buffer,
                   ULONG length, PULONG resultLength) {
  ULONG nameBytes = static_cast<ULONG>(value.name.size() * sizeof(WCHAR));
  ULONG dataBytes = static_cast<ULONG>(value.data.size());
  ULONG fixed = 0, total = 0, dataOffset = 0;
  switch (infoClass) {
    case KeyValueBasicInformation:
      fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
      total = fixed + nameBytes;
      break;
    case KeyValueFullInformation:
      fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
      dataOffset = AlignUp8(fixed + nameBytes);
      total = dataOffset + dataBytes;
      break;
    case KeyValuePartialInformation:
      fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
      total = fixed + dataBytes;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  if (resultLength) *resultLength = total;
  if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
  bool complete = length >= total;
  auto* out = static_cast<UCHAR*>(buffer);
  switch (infoClass) {
    case KeyValueBasicInformation: {
      auto* r = static_cast<PKEY_VALUE_BASIC_INFORMATION>(buffer);
      *r = KEY_VALUE_BASIC_INFORMATION{0, value.type, nameBytes, {}};
      if (complete) RtlCopyMemory(out + fixed, value.name.data(), nameBytes);
      break;
    }
    case KeyValueFullInformation: {
      auto* r = static_cast<PKEY_VALUE_FULL_INFORMATION>(buffer);
      *r = KEY_VALUE_FULL_INFORMATION{0, value.type, dataOffset, dataBytes, nameBytes, {}};
      if (complete) {
        RtlCopyMemory(out + fixed, value.name.data(), nameBytes);
        RtlCopyMemory(out + dataOffset, value.data.data(), dataBytes);
      }
      break;
    }
    default: {
      auto* r = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
      *r = KEY_VALUE_PARTIAL_INFORMATION{0, value.type, dataBytes, {}};
      if (complete) RtlCopyMemory(out + fixed, value.data.data(), dataBytes);
      break;
    }
  }
  return complete ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

}  // namespace

POBJECT_TYPE CmKeyObjectType = &g_keyType;

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
  *KeyHandle = nullptr;
  std::u16string path;
  NTSTATUS status = KeyPath(ObjectAttributes, &path);
  jov::registry::Key key;
  if (NT_SUCCESS(status)) status = jov::registry::OpenKey(path, &key);
  return NT_SUCCESS(status) ? InsertKey(key, DesiredAccess, KeyHandle) : status;
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
  *KeyHandle = nullptr;
  std::u16string path;
  NTSTATUS status = KeyPath(ObjectAttributes, &path);
  jov::registry::Key key;
  bool created = false;
  if (NT_SUCCESS(status)) status = jov::registry::CreateKey(path, &key, &created);
  if (!NT_SUCCESS(status)) return status;
  if (Disposition) *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return InsertKey(key, DesiredAccess, KeyHandle);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
                         PULONG ResultLength) {
  jov::registry::Key key;
  NTSTATUS status = KeyOfHandle(KeyHandle, &key);
  jov::registry::Value value;
  if (NT_SUCCESS(status)) status = key.QueryValue(::ValueName(ValueName), &value);
  if (!NT_SUCCESS(status)) return status;
  return FillValue(value, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
  jov::registry::Key key;
  NTSTATUS status = KeyOfHandle(KeyHandle, &key);
  jov::registry::Value value;
  if (NT_SUCCESS(status)) status = key.EnumerateValue(Index, &value);
  if (!NT_SUCCESS(status)) return status;
  return FillValue(value, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
  if (KeyInformationClass != KeyBasicInformation) return STATUS_INVALID_PARAMETER;
  jov::registry::Key key;
  NTSTATUS status = KeyOfHandle(KeyHandle, &key);
  jov::registry::SubKey subKey;
  if (NT_SUCCESS(status)) status = key.EnumerateSubKey(Index, &subKey);
  if (!NT_SUCCESS(status)) return status;
  ULONG nameBytes = static_cast<ULONG>(subKey.name.size() * sizeof(WCHAR));
  constexpr ULONG kFixed = offsetof(KEY_BASIC_INFORMATION, Name);
  if (ResultLength) *ResultLength = kFixed + nameBytes;
  if (Length < kFixed) return STATUS_BUFFER_TOO_SMALL;
  auto* r = static_cast<PKEY_BASIC_INFORMATION>(KeyInformation);
  r->LastWriteTime.QuadPart = subKey.lastWriteTime;
  r->TitleIndex = 0;
  r->NameLength = nameBytes;
  if (Length < kFixed + nameBytes) return STATUS_BUFFER_OVERFLOW;
  RtlCopyMemory(r->Name, subKey.name.data(), nameBytes);
  return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize) {
  jov::registry::Key key;
  NTSTATUS status = KeyOfHandle(KeyHandle, &key);
  return NT_SUCCESS(status) ? key.SetValue(::ValueName(ValueName), Type, Data, DataSize) : status;
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
  jov::registry::Key key;
  NTSTATUS status = KeyOfHandle(KeyHandle, &key);
  return NT_SUCCESS(status) ? key.DeleteValue(::ValueName(ValueName)) : status;
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
  jov::registry::Key key;
  NTSTATUS status = KeyOfHandle(KeyHandle, &key);
  return NT_SUCCESS(status) ? key.Delete() : status;
}
