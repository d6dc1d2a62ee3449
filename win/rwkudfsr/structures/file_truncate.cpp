// Truncation of a file's allocation: the map is cut at the new size rounded up to whole RUBs. The runs
// cut off are kept aside until the truncation is complete, and go back behind the map when it ends by an
// exception; their space is not returned here.
#include <algorithm>

#include "support/error_log.h"
#include "structures/file_alloc.h"
#include "structures/ymfs_procs.h"

void YmfsTruncateFileAllocation(PIRP_CONTEXT IrpContext, PFCB Fcb, LONGLONG NewSize) {
  constexpr LONGLONG kRubBytes = LONGLONG{YMFS_SECTORS_PER_RUB} * YMFS_SECTOR_SIZE;
  const LONGLONG allocation = (std::max<LONGLONG>(NewSize, 0) + kRubBytes - 1) & ~(kRubBytes - 1);
  if (Fcb->Header.AllocationSize.QuadPart <= allocation || allocation / YMFS_SECTOR_SIZE > 0xFFFFFFFF) {
    YmfsLog(3, 'D', Fcb->Vcb, u"Function End");
    return;
  }
  LARGE_MCB cut{};
  YmfsMcbInitialize(&cut, PagedPool);
  bool unwindSplit = false;
  jov::TerminationHandler termination([&](bool abnormal) {
    if (abnormal) {
      YmfsLog(1, 'E', Fcb->Vcb, u"Detect AbnormalTermination, UnwindSplitMcb=%d", unwindSplit ? 1 : 0);
      if (unwindSplit) {
        if (!YmfsMcbMerge(&Fcb->ExtMcb, &cut, 0)) {
          YmfsLog(1, 'E', Fcb->Vcb, u"YmfsTruncateFileAllocation::Failed to YmfsMcbMerge");
          YmfsMarkVolumeRaw(IrpContext, Fcb->Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
        }
        YmfsSetAllocationFromMap(Fcb);
      }
    }
    YmfsMcbUninitialize(&cut);
  });
  if (!YmfsMcbSplit(&Fcb->ExtMcb, static_cast<ULONG>(allocation / YMFS_SECTOR_SIZE), 0, &cut)) {
    YmfsLog(1, 'E', Fcb->Vcb, u"Detect AbnormalTermination, UnwindSplitMcb=%d", 0);
    return;
  }
  unwindSplit = true;
  YmfsSetAllocationFromMap(Fcb);
  YmfsMarkAllocationLengthChanged(Fcb);
}
