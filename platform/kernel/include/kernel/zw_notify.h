// Change notification of a directory (ReadDirectoryChangesW's kernel half).
#pragma once

#include "kernel/io.h"

// Waits until the file system reports a change of the directory that the filter selects (FILE_NOTIFY_*),
// and fills the buffer with its FILE_NOTIFY_INFORMATION records; STATUS_NOTIFY_ENUM_DIR when they did
// not fit. Synchronous whatever the handle. Directories of local files are not watched
// (STATUS_NOT_SUPPORTED). Event, APC and its context must be null.
NTSTATUS ZwNotifyChangeDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, ULONG CompletionFilter,
                                     BOOLEAN WatchTree);
