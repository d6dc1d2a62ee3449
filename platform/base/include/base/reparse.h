// Reparse points as the file calls report them (FSCTL_GET_REPARSE_POINT), shared by the kernel's host
// files and the Win32 calls.
#pragma once

#include "base/types.h"

constexpr ULONG FSCTL_GET_REPARSE_POINT = 0x000900A8;
constexpr ULONG IO_REPARSE_TAG_SYMLINK = 0xA000000C;
constexpr ULONG IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
constexpr ULONG SYMLINK_FLAG_RELATIVE = 0x1;
constexpr ULONG MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16 * 1024;

struct REPARSE_DATA_BUFFER {
  ULONG ReparseTag;
  USHORT ReparseDataLength;  // bytes after the 8-byte header
  USHORT Reserved;
  union {
    struct {
      USHORT SubstituteNameOffset;  // bytes, from PathBuffer
      USHORT SubstituteNameLength;
      USHORT PrintNameOffset;
      USHORT PrintNameLength;
      ULONG Flags;
      WCHAR PathBuffer[1];
    } SymbolicLinkReparseBuffer;
    struct {
      USHORT SubstituteNameOffset;
      USHORT SubstituteNameLength;
      USHORT PrintNameOffset;
      USHORT PrintNameLength;
      WCHAR PathBuffer[1];
    } MountPointReparseBuffer;
  };
};
