// Where the rollback and volume check dialogs hand over to the duplication (the file recovery dialog's
// showRecoverDialog is YQERecoverDlg.cpp's).
#include "YQEDupMedia.h"
#include "YQEMediaInfoView.h"
#include "YQEVolumeSearchDlg.h"

bool startVolumeDuplicate(YQEMediaInfoView* pane, uint32_t mode, UINT, CWnd* callingDialog) {
  // The title follows the mode. A volume check's dialog waits for the duplication as its caller.
  pane->startDuplicate(int(mode), mode == 2 ? dynamic_cast<DuplicateCaller*>(callingDialog) : nullptr);
  return pane->m_duplicateProcessStarted || (mode == 2 && pane->m_fileOperation);
}
