#include "structures/ymfs_struc.h"

YMFS_DATA YmfsData;

namespace {
WCHAR g_driverVersion[64];
}

void YmfsInitializeSupportData(PCWSTR driverVersion) {
  RtlZeroMemory(&YmfsData, sizeof(YmfsData));
  YmfsData.NodeTypeCode = YMFS_NTC_DATA;
  YmfsData.NodeByteSize = YMFS_NODE_SIZE_DATA;
  RtlStringCbPrintfW(g_driverVersion, sizeof(g_driverVersion), u"%ws", driverVersion);
  RtlInitUnicodeString(&YmfsData.DriverVersion, g_driverVersion);
  KeInitializeMutex(&YmfsData.LogMutex, 0);
  KeInitializeMutex(&YmfsData.GlobalBufferMutex, 0);
  KeInitializeMutex(&YmfsData.CacheFileNameMutex, 0);
}
