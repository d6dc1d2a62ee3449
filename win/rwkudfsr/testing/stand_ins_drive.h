// Stand-ins for the drive services that are not built yet (named below). The header defines them:
// include it in exactly one source of a test program.
#pragma once

#include <string>

#include "drive/drive_medium.h"
#include "structures/name_tree.h"
#include "testing/stand_in_calls.h"

// RwkfsGetCallerProcessName: the caller's image name through the real image-name routine; "System
// process" for the system process and "fail to get" when there is none.
void RwkfsGetCallerProcessName(PVCB Vcb, PWSTR Buffer) {
  RtlZeroMemory(Buffer, 64);
  ULONG length = 62;
  RwkfsrGetProcessImageName(Vcb, Buffer, &length, FALSE);
  if (length == 0) {
    const std::u16string fallback =
        PsGetCurrentProcessId() == reinterpret_cast<HANDLE>(4) ? u"System process" : u"fail to get";
    RtlCopyMemory(Buffer, fallback.c_str(), fallback.size() * sizeof(WCHAR));
  }
}

// RwkfsrClearCMCache: records "clear lw" and forgets the copies of the last written disc's media
// information.
void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB Vcb) {
  StandInCalls::Add("clear lw");
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  Vcb->IsStoredLwRdi0 = Vcb->IsStoredLwRdi2 = Vcb->IsStoredLwTrackInfo = Vcb->IsStoredLwTrackInfo1 = 0;
  Vcb->IsStoredLwRds8 = Vcb->IsStoredLwRds0 = Vcb->IsStoredLwOrd = 0;
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
}
