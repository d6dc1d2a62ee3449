// YmfsRegRead: one value of an open registry key into the caller's buffer. The value is queried with its
// full information into a 256-byte buffer; a value whose name and data do not fit, or whose data is
// longer than the caller's buffer, is refused with STATUS_BUFFER_OVERFLOW. The length is 0 on every
// failure, and callers treat a success of length 0 as a missing value.
#include "mount/mount_checks.h"
#include "support/driver_pool.h"

namespace {

constexpr ULONG kQueryBytes = 256;
constexpr ULONG kRegReadTag = jov::PoolTag("Mq38");

}  // namespace

NTSTATUS YmfsRegRead(HANDLE Key, PCWSTR, PCWSTR ValueName, ULONG BufferSize, PVOID Buffer, PULONG Length) {
  *Length = 0;
  auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(MyAllocatePool(YMFS_POOL_NONPAGED, kQueryBytes, kRegReadTag));
  if (!info) {
    YmfsLog(1, 'E', nullptr, u"RegRead is faied for not allocated");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler release([&] { MyFreePoolWithTag(info, kRegReadTag); });
  RtlZeroMemory(info, kQueryBytes);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, ValueName);
  ULONG returned = 0;
  NTSTATUS status = ZwQueryValueKey(Key, &name, KeyValueFullInformation, info, kQueryBytes, &returned);
  if (!NT_SUCCESS(status)) {
    YmfsLog(2, 'D', nullptr, u"ZwQueryValueKey is faied %08X", status);
    return status;
  }
  // The answer's own offsets are bounded by the query buffer before they are used.
  if (info->DataOffset > kQueryBytes || info->DataLength > kQueryBytes - info->DataOffset ||
      info->DataLength > BufferSize) {
    YmfsLog(1, 'I', nullptr, u"YmfsRegRead is faied BUFFER_OVERFLOW");
    return STATUS_BUFFER_OVERFLOW;
  }
  RtlCopyMemory(Buffer, reinterpret_cast<PUCHAR>(info) + info->DataOffset, info->DataLength);
  *Length = info->DataLength;
  return STATUS_SUCCESS;
}
