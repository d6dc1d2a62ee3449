// Where the rollback and volume check dialogs hand over to the duplication and to the file recovery
// dialog.
#include "UtilityLog.h"
#include "YQEVolumeSearchDlg.h"

namespace {
constexpr const WCHAR* kLogSource = u"VolumeDialogHooks.cpp";
}  // namespace

bool startVolumeDuplicate(YQEMediaInfoView*, uint32_t mode, UINT, CWnd*) {
  UTILITY_INFO(u"startVolumeDuplicate", u"Duplicate Volume (mode %u): no duplication in this build", mode);
  return false;
}

INT_PTR showRecoverDialog(CWnd*, WCHAR driveLetter, uint32_t mode, YQEMediaInfoView*) {
  UTILITY_INFO(u"showRecoverDialog", u"Recover File (%lc, mode %u): no recovery dialog in this build", driveLetter,
               mode);
  return IDCANCEL;
}
