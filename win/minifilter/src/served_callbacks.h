// The filter's callbacks for served files and the served-file create.
#pragma once

#include "served_file.h"

namespace jov::jovmf {

// A create of a user-mode program on the served volume: a writing open of a named file becomes a
// served file opened at the writer handler; a reading open of the file being written is attached
// to it; everything else goes on to the file system (FLT_PREOP_SUCCESS_NO_CALLBACK).
FLT_PREOP_CALLBACK_STATUS DrulmfPreCreateServed(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                PDRULMF_INSTANCE_CONTEXT c);

NTSTATUS DrulmfQueryFileInformation(PFLT_INSTANCE instance, PFILE_OBJECT file, PDRULMF_FCB fcb, PDRULMF_CCB ccb,
                                    FILE_INFORMATION_CLASS cls, PVOID buffer, ULONG length, ULONG_PTR* information);

FLT_PREOP_CALLBACK_STATUS DrulmfPreRead(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion);
FLT_PREOP_CALLBACK_STATUS DrulmfPreWrite(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion);
FLT_PREOP_CALLBACK_STATUS DrulmfPreCleanup(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion);
FLT_POSTOP_CALLBACK_STATUS DrulmfPostCleanup(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID context,
                                             ULONG flags);
FLT_PREOP_CALLBACK_STATUS DrulmfPreClose(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion);
FLT_PREOP_CALLBACK_STATUS DrulmfPreQueryInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                    PVOID* completion);
FLT_PREOP_CALLBACK_STATUS DrulmfPreSetInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                  PVOID* completion);
FLT_PREOP_CALLBACK_STATUS DrulmfPreFlushBuffers(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                PVOID* completion);
// The file control option request on a served file: the option bits become attribute bits that
// the writer handler receives with the file's attributes.
NTSTATUS RwkmfSetFileControlOption(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects);
// The request's file object is a served file of the instance.
bool IsServedFileObject(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects);
// Reports a change of the served file to the watchers on the instance's notification list.
void DrulmfNotifyReportChange(PDRULMF_INSTANCE_CONTEXT context, PDRULMF_FCB fcb, ULONG filterMatch, ULONG action);
void DrulmfNotifyReportChange(PFLT_INSTANCE instance, PDRULMF_FCB fcb, ULONG filterMatch, ULONG action);
// Every other request: refused on a served file (STATUS_INVALID_DEVICE_REQUEST for the security
// requests, STATUS_UNSUCCESSFUL for the rest), passed on otherwise.
FLT_PREOP_CALLBACK_STATUS DrulmfPreGate(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion);
// Byte-range locks on a served file succeed without being recorded.
// The query of a file's network-open information by name: a named file of a served volume is queried
// through an open of its own (fast I/O refused), so that the filter decides the open as any other.
FLT_PREOP_CALLBACK_STATUS DrulmfPreNetworkQueryOpen(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                    PVOID* completion);
FLT_PREOP_CALLBACK_STATUS DrulmfPreLockControl(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                               PVOID* completion);
// A device request on a served file fails; others go on to the file system.
FLT_PREOP_CALLBACK_STATUS DrulmfPreDeviceControl(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                 PVOID* completion);

}  // namespace jov::jovmf
