// Helpers shared by the I/O manager's source files.
#pragma once

#include "kernel/io.h"

namespace jov::kernel {

// IRP AllocationFlags of this runtime: the IRP came from the pool (IoFreeIrp returns it), and it is a
// "thread IRP" that IoCompleteRequest finishes for its issuer (status block, event, buffers) and frees.
constexpr UCHAR IRP_ALLOCATED_FROM_POOL = 0x01;
constexpr UCHAR IRP_THREAD_REQUEST = 0x02;

// Sends an IRP with the given major function for the file object to its device and waits for it.
NTSTATUS SendFileObjectRequest(PFILE_OBJECT fileObject, UCHAR majorFunction);

// The device that serves the host files opened with the Zw calls.
PDEVICE_OBJECT HostFileSystemDevice();

// A pool copy of a counted string, "" when the source is empty; false when the pool refuses.
bool CopyUnicodeString(PCUNICODE_STRING source, PUNICODE_STRING copy, ULONG tag);

}  // namespace jov::kernel
