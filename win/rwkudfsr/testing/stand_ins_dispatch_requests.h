// Stand-ins for the dispatch layer's services not built yet, for programs that link the file
// verification (structures/verify.cpp) without running a request through it: YmfsVolumeCleanerDpc and
// YmfsCloseNotifyEvent. The header defines them: include it in exactly one source of a program.
#pragma once

#include "structures/fcb_lifecycle.h"

void YmfsVolumeCleanerDpc(PKDPC, PVOID, PVOID, PVOID) {}
void YmfsCloseNotifyEvent(PCWSTR) {}
