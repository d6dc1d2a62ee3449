// Stand-ins for the drive and registry services the FS-management cache calls, answering from the
// test's cartridge and from the machine's registry. Each test program includes this once (through
// fs_cache_fixture.h); each stand-in goes when its real part arrives.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fs_cache.h"
#include "udf_crc.h"

namespace fscache_testing {

// The cartridge in the drive, as far as the cache sees it.
struct TestCartridge {
  std::string serial;  // attribute 0401h; empty: the serial number cannot be read
  std::array<UCHAR, FSCACHE_VUVI_SIZE> vuvi{};  // attribute 1500h
  bool readFails = false;
  bool writeFails = false;
  std::vector<std::vector<UCHAR>> defectList;  // the packages the drive returns
};

inline TestCartridge& Cartridge() {
  static TestCartridge cartridge;
  return cartridge;
}

// An attribute 1500h value with its CRC, as the cartridge-memory writer leaves it.
inline void SealVuvi(UCHAR* value) {
  USHORT crc = UdfTagCrc(value, FSCACHE_VUVI_CRC_LENGTH);
  value[126] = static_cast<UCHAR>(crc >> 8);
  value[127] = static_cast<UCHAR>(crc);
}

}  // namespace fscache_testing

using fscache_testing::Cartridge;

NTSTATUS YmfsRegRead(HANDLE Key, PCWSTR KeyName, PCWSTR ValueName, ULONG BufferSize, PVOID Buffer, PULONG Length) {
  *Length = 0;
  alignas(8) UCHAR data[256];
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, ValueName);
  ULONG needed = 0;
  NTSTATUS status = ZwQueryValueKey(Key, &name, KeyValuePartialInformation, data, sizeof(data), &needed);
  if (!NT_SUCCESS(status)) return status;
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(data);
  if (info->DataLength > BufferSize) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(Buffer, info->Data, info->DataLength);
  *Length = info->DataLength;
  return STATUS_SUCCESS;
}

BOOLEAN RwkfsrSetMediumSerialNum(PIRP_CONTEXT IrpContext, PVCB Vcb, USHORT Year, USHORT Month, USHORT Day, USHORT Hour,
                                 USHORT Minute, USHORT Second, PVOID Output) {
  const std::string& serial = Cartridge().serial;
  if (serial.empty()) return FALSE;
  std::memset(Vcb->MediumSerialNumber, ' ', sizeof(Vcb->MediumSerialNumber));
  std::memcpy(Vcb->MediumSerialNumber, serial.data(), std::min(serial.size(), sizeof(Vcb->MediumSerialNumber)));
  return TRUE;
}

NTSTATUS RwkfsrPerformReadAttributeWithSptiBlock(PVCB Vcb, PIRP_CONTEXT IrpContext, ULONG Zero, USHORT FirstAttribute,
                                                 PVOID Buffer, ULONG Length, PVOID PassThroughBlock) {
  if (Cartridge().readFails || FirstAttribute != 0x1500) return STATUS_IO_DEVICE_ERROR;
  UCHAR data[FSCACHE_CM_ATTRIBUTE_BUFFER] = {0, 0, 0, 5 + FSCACHE_VUVI_SIZE, 0x15, 0x00, 0x00, 0x00, FSCACHE_VUVI_SIZE};
  std::memcpy(data + FSCACHE_CM_ATTRIBUTE_VALUE, Cartridge().vuvi.data(), FSCACHE_VUVI_SIZE);
  std::memcpy(Buffer, data, std::min<ULONG>(Length, sizeof(data)));
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrReadAttributeForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Image, ULONG Length, BOOLEAN ReadFromDrive,
                                  BOOLEAN Second) {
  if (Cartridge().readFails) return STATUS_IO_DEVICE_ERROR;
  RtlZeroMemory(Image, Length);
  std::memcpy(Image + YMFS_CM_ATTRIBUTE_1500_VALUE, Cartridge().vuvi.data(), FSCACHE_VUVI_SIZE);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrWriteAttributeForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Image, ULONG Length, ULONG Flag) {
  if (Cartridge().writeFails) return STATUS_IO_DEVICE_ERROR;
  if (Vcb->CMCache.ulCMChgInfo & YMFS_CM_CHANGED_1500) {
    UCHAR* value = Image + YMFS_CM_ATTRIBUTE_1500_VALUE;
    fscache_testing::SealVuvi(value);
    std::memcpy(Cartridge().vuvi.data(), value, FSCACHE_VUVI_SIZE);
  }
  Vcb->CMCache.ulCMChgInfo = 0;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsReadDefectList(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR PackageIndex, PVOID Buffer, USHORT Length,
                            ULONG Flag) {
  if (Vcb->IsUseMediaInfo && Vcb->IsStoredMiDfl) {
    return RwkfsrFsManagementCacheRead(Vcb, Vcb->MiDflPackages[PackageIndex].Length, Buffer,
                                       Vcb->MiDflPackages[PackageIndex].Offset);
  }
  const auto& packages = Cartridge().defectList;
  if (PackageIndex >= packages.size()) return STATUS_IO_DEVICE_ERROR;
  std::memcpy(Buffer, packages[PackageIndex].data(), std::min<size_t>(Length, packages[PackageIndex].size()));
  return STATUS_SUCCESS;
}
