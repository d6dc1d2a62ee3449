// The volume's privileged process, named by its id and its start time.
#include "structures/ymfs_procs.h"

void YmfsSetPrivilegedProcess(PVCB Vcb, PEPROCESS Process) {
  Vcb->PrivilegedProcessID = Process ? PsGetProcessId(Process) : nullptr;
  Vcb->PrivilegedProcessCreateTime = Process ? PsGetProcessCreateTimeQuadPart(Process) : 0;
}

BOOLEAN YmfsIsPrivilegedProcess(PVCB Vcb) {
  PEPROCESS current = PsGetCurrentProcess();
  return Vcb->PrivilegedProcessID && Vcb->PrivilegedProcessID == PsGetProcessId(current) &&
         Vcb->PrivilegedProcessCreateTime == PsGetProcessCreateTimeQuadPart(current);
}
