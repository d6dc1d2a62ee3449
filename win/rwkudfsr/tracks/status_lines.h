// The status report lines of the driver log: plain-English lines, one per event on a mounted volume
// (a file created, deleted or renamed, a label changed, a mount or unmount, a change of the volume's
// state), prefixed with the volume's drive letter. Unlike trace lines they are written whatever the
// log level, skip the repeat limiter, and carry a level character the caller picks ('1' finished,
// '2' state change, '3' failed, 'I'). They are written only while the log is open and the caller runs
// at PASSIVE_LEVEL. A line that cannot be composed (pool exhausted) is dropped: logging never fails
// the operation that logs. YmfsUtilLogVolumeStatusIfChanged is declared in structures/ymfs_procs.h and
// YmfsUtilLogUnMountSuccessReal in structures/fcb_lifecycle.h.
#pragma once

#include <string>

#include "structures/ymfs_struc.h"

// One line with the caller's text: "%wc: " and the formatted text, cut at 511 characters; the text is
// not interpreted again, so a '%' in a file name stays as it is.
void RwkfsrUtilLogText(PVCB Vcb, CHAR Level, std::u16string_view Text);
template <typename... A>
void RwkfsrUtilLog(PVCB Vcb, CHAR Level, PCWSTR Format, const A&... Args) {
  RwkfsrUtilLogText(Vcb, Level, jov::Format(Format, Args...));
}

void RwkfsrUtilLogFileError(PVCB Vcb, CHAR Level, ULONG Code, PCWSTR ErrorText, PCWSTR EventText, PCWSTR FileName,
                            ULONG64 UniqueId);
void RwkfsrUtilLogFile(PVCB Vcb, CHAR Level, PCWSTR EventText, PCWSTR FileName, ULONG64 UniqueId);
void RwkfsrUtilLogRenameError(PVCB Vcb, CHAR Level, ULONG Code, PCWSTR ErrorText, PCWSTR EventText, PCWSTR OldName,
                              PCWSTR NewName, ULONG64 UniqueId);
void RwkfsrUtilLogRename(PVCB Vcb, CHAR Level, PCWSTR EventText, PCWSTR OldName, PCWSTR NewName, ULONG64 UniqueId);
void RwkfsrUtilLogVolumeLabelError(PVCB Vcb, CHAR Level, ULONG Code, PCWSTR ErrorText, PCWSTR EventText,
                                   PCWSTR NewLabel);
void RwkfsrUtilLogVolumeLabel(PVCB Vcb, CHAR Level, PCWSTR EventText, PCWSTR NewLabel);
// The failure line, then the "<FA>" unmount-failed trace line at level 'I' naming drive and medium.
void YmfsUtilLogError(PVCB Vcb, CHAR Level, ULONG Code, PCWSTR ErrorText, PCWSTR EventText);
// The volume status report: media type, mount status and write operations as texts.
void YmfsUtilLogVolumeStatus(PVCB Vcb, CHAR Level, PCWSTR EventText);

// The texts of the report (empty for values without one).
PCWSTR YmfsMountStatusText(ULONG MountStatus);
PCWSTR YmfsWriteOperationsText(ULONG WriteProtectReasonFlags);
PCWSTR YmfsMediaTypeWord(UCHAR MediumType);
