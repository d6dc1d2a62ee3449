// KGlobalBufferUseFile: a buffer whose bytes live in a scratch file in the local cache folder
// ("<LocalCacheFolder>\LocalCacheFile_<n>"), or in a KGlobalBuffer (memory kind).
//
// The scratch file has two handles: an unbuffered one for writes and a buffered one for reads, deletion
// and renaming. Every whole 2048-byte sector written is recorded in the digest table (3 bytes per
// sector: 0xFF and the sector's first two bytes), and a sector read back is checked against it. A
// mismatch fails the read and, when the buffer is freed, keeps the file as "\ERROR_LCF" in the log
// folder (replacing an older one); an intact file is deleted. With the window, writes gather in one
// 64 KiB block (32 sectors) that reaches the file at the next Sync, Read of it, write elsewhere or Free.
// A holder is used by one thread at a time.
#pragma once

#include "support/kbuffer.h"
#include "kernel/kernel.h"

constexpr ULONG KFILEBUF_MEMORY = 0;
constexpr ULONG KFILEBUF_FILE = 1;
constexpr ULONG KFILEBUF_RELEASED = 2;

constexpr ULONG KFILEBUF_SECTOR = 2048;
constexpr ULONG KFILEBUF_BLOCK = 4096;
constexpr ULONG KFILEBUF_WINDOW = 0x10000;
constexpr ULONG KFILEBUF_WINDOW_SECTORS = KFILEBUF_WINDOW / KFILEBUF_SECTOR;

class KGlobalBufferUseFile {
 public:
  // Kind 2 is refused; any other makes a file-backed buffer of the size (the tag is not used).
  NTSTATUS Allocate(ULONG kind, ULONGLONG size, ULONG tag, BOOLEAN useWindow);
  void Free();
  ULONGLONG GetSize();
  NTSTATUS Read(ULONG length, PVOID destination, LONGLONG offset);
  NTSTATUS Write(ULONG length, const void* source, LONGLONG offset);
  NTSTATUS Sync();

  NTSTATUS MetaFileOpen();
  NTSTATUS MetaFileClose(PHANDLE writeHandle, PHANDLE readHandle);
  NTSTATUS MeataFilePostProc(BOOLEAN digestError);
  NTSTATUS MetaDigestAllocate(ULONGLONG size);
  BOOLEAN MetaDigestCheck(ULONG length, const UCHAR* data, LONGLONG offset);
  void MetaDigestSet(ULONG length, const UCHAR* data, LONGLONG offset);
  // "\DosDevices\" + the LogFolder value of the driver's key, in a new pool buffer (tag "CxLv").
  NTSTATUS GetLogPath(PUNICODE_STRING path);

  ULONG Kind = KFILEBUF_MEMORY;
  HANDLE WriteHandle = nullptr;
  HANDLE ReadHandle = nullptr;
  KGlobalBuffer Memory;
  ULONGLONG Size = 0;
  BOOLEAN UseWindow = FALSE;
  KPooledBuffer Window;
  ULONG WindowSector = 0;
  ULONG WindowDirtyMask = 0;
  UNICODE_STRING FilePath{};
  BOOLEAN DigestError = FALSE;
  KPooledBuffer Digest;

 private:
  bool WithinMemory(ULONG length, LONGLONG offset) const;
  NTSTATUS WriteFileAt(const void* data, ULONG length, LONGLONG offset);
  NTSTATUS ReadFileAt(PVOID data, ULONG length, LONGLONG offset, PULONG done);
  NTSTATUS ReadVerified(UCHAR* buffer, ULONG length, LONGLONG offset);
  NTSTATUS WriteBlocks(ULONG length, const UCHAR* source, LONGLONG offset);
  NTSTATUS WriteWindow(ULONG length, const UCHAR* source, LONGLONG offset);
};
