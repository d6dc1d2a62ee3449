// The query of a file's attributes by its name (NtQueryFullAttributesFile).
#pragma once

#include "kernel/zw.h"

// A file's network-open information by its name (the link itself, for a symbolic link). A file below a
// mounted volume is first offered to the volume's file system as a query open (FastIoQueryOpen, which
// the volume's filters see as IRP_MJ_NETWORK_QUERY_OPEN); otherwise, or when that is declined, the
// file is opened for its attributes, queried and closed.
NTSTATUS ZwQueryFullAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes, PFILE_NETWORK_OPEN_INFORMATION FileInformation);
