// Where the rollback and volume check dialogs hand over to the duplication (the file recovery dialog's
// showRecoverDialog is YQERecoverDlg.cpp's).
#include "UtilityLog.h"
#include "YQERecoverDlg.h"
#include "YQEVolumeSearchDlg.h"

namespace {
constexpr const WCHAR* kLogSource = u"VolumeDialogHooks.cpp";
}  // namespace

bool startVolumeDuplicate(YQEMediaInfoView*, uint32_t mode, UINT, CWnd*) {
  UTILITY_INFO(u"startVolumeDuplicate", u"Duplicate Volume (mode %u): no duplication in this build", mode);
  return false;
}
