// The control blocks of a served file: a file on a cartridge volume that jovmf opens itself and
// serves through the writer handler. The file control block is shared by the opens of one file, each
// open has its own context control block; the filter keeps every CCB of an instance in its CcbList.
#pragma once

#include <string>

#include "jovmf.h"

namespace jov::jovmf {

constexpr USHORT kNodeServedFile = 0x0522;
constexpr USHORT kNodeServedFolder = 0x0523;
constexpr USHORT kNodeServedCcb = 0x0527;

// The part of an FCB that stays resident: the file's section object pointers (handed to its file
// objects) and the fast mutex of the FCB's header.
struct DRULMF_NONPAGED_FCB {
  SECTION_OBJECT_POINTERS SectionObjectPointers;
  FAST_MUTEX FastMutex;
};
using PDRULMF_NONPAGED_FCB = DRULMF_NONPAGED_FCB*;

struct DRULMF_FCB {
  // The header every file object's FsContext starts with: node type and size, the two resources, the
  // sizes, and the fast mutex and list of the filters' per-stream contexts (advanced header).
  FSRTL_ADVANCED_FCB_HEADER Header;
  PDRULMF_NONPAGED_FCB NonPaged;
  // Share state of the file's opens, under the instance's ShareAccessMutex.
  SHARE_ACCESS ShareAccess;
  LONG OpenCount;
  ULONG FileAttributes;
  LONGLONG CreationTime, LastAccessTime, LastWriteTime;
  std::u16string FullPathName;  // volume-relative, leading "\"
  // A second copy of the path: the name the opens of this file match by, and the one a set of basic
  // information needs (a file without it takes no attributes).
  std::u16string FileName;
  UCHAR ContentChanged;
  UCHAR CreatedHere;
  // Set when the opens of this file keep no share state.
  UCHAR NoShareAccess;
  UCHAR SetBasicFailed;
  LONG TypeOfFile;  // 10: a served file
  ULONGLONG FcbId;
  LONG AttachedOpenCount;
  // The writer handler's identifier of the file (its read-cache key), once known.
  ULONGLONG FileIndex;
  UCHAR FileIndexKnown;
  // The node type of the record (0x0522 served file, 0x0523 served folder) and the file's sizes.
  USHORT NodeType() const { return static_cast<USHORT>(Header.NodeTypeCode); }
  LONGLONG FileSize() const { return Header.FileSize.QuadPart; }
  LONGLONG AllocationSize() const { return Header.AllocationSize.QuadPart; }
  void SetSizes(LONGLONG fileSize, LONGLONG allocationSize) {
    Header.FileSize.QuadPart = fileSize;
    Header.AllocationSize.QuadPart = allocationSize;
  }
};
using PDRULMF_FCB = DRULMF_FCB*;

struct DRULMF_CCB {
  USHORT NodeTypeCode;
  USHORT NodeByteSize;
  UCHAR DeathMark;
  PDRULMF_FCB Fcb;
  LIST_ENTRY Link;  // in the instance's CcbList
  ULONG DesiredAccess;
  ULONG ShareAccess;
  USHORT HandleOpen;
  ULONG HandlerFileHandle;
  LONGLONG FilePointer;
  // End of what this open knows to be on the file: the size the open found, then the end of each
  // write it completed. A write starting beyond it waits for the gap to be filled.
  LONGLONG WrittenEnd;
  ULONG CreateOptions;
  ULONG CreateFileAttributes;
  ULONG OpenNumber;
  UCHAR HandleClosed;
  // A read-only open attached to the open that writes the file (it shares the writer's handle).
  UCHAR Attached;
  // What this open's create raised, so that its cleanup and close lower exactly that.
  UCHAR RaisedVirtualCount;
  UCHAR RaisedOpenFileCount;
  // The writing open is counted among the volume's writing opens (writer_turn.h) until its file is
  // closed at the writer handler.
  UCHAR CountedWriter;
  // The process that made the writing open.
  ULONGLONG WriterProcess;
  // The open's file object (not referenced: it outlives its CCB, which its close deletes).
  PFILE_OBJECT FileObject;
  // What this open's writes did to the file's head, the part the writer copies into the read cache
  // from the first data of a file it finds empty: kHeadUntouched before its first write, kHeadInOrder
  // while every write went at the file's end from offset 0 of an empty file (the copy is the head),
  // kHeadChanged once a write or an end-of-file change went anywhere else (the copy may not be).
  UCHAR HeadWrites;
};
using PDRULMF_CCB = DRULMF_CCB*;
constexpr UCHAR kHeadUntouched = 0;
constexpr UCHAR kHeadInOrder = 1;
constexpr UCHAR kHeadChanged = 2;

// An open holds a usable writer-handler handle.
inline bool HasUsableHandle(const DRULMF_CCB* ccb) { return ccb->HandlerFileHandle != 0 && ccb->HandleClosed != 1; }

// Control-block memory from the lookaside lists of the entry (null when the pool fails).
void DrulmfCreateLookasides();
void DrulmfDeleteLookasides();
PVOID DrulmfAllocateFcbRecord();
void DrulmfFreeFcbRecord(PVOID record);
PVOID DrulmfAllocateCcbRecord();
void DrulmfFreeCcbRecord(PVOID record);
PDRULMF_NONPAGED_FCB DrulmfAllocateNonPagedFcb();
void DrulmfFreeNonPagedFcb(PDRULMF_NONPAGED_FCB part);
PERESOURCE DrulmfAllocateResource();
void DrulmfFreeResource(PERESOURCE resource);

// A new FCB named by the volume-relative path; its id is the instance's next (the first 0x10001).
// Null when its memory cannot be had.
PDRULMF_FCB CreateFcb(PDRULMF_INSTANCE_CONTEXT c, std::u16string_view path, bool folder);
// Takes the open out of the file's share state (cleanup, or an open that did not come about).
void RemoveShareAccess(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_FCB fcb, PFILE_OBJECT file);
// Frees the FCB once no open holds it.
void FreeFcb(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_FCB fcb);
// A new CCB of the file, linked into the instance's CcbList; its gap test starts at the size the
// open found. Null without the instance context.
PDRULMF_CCB CreateCcb(PFLT_INSTANCE instance, PDRULMF_FCB fcb);
// Unlinks and frees the CCB.
void DeleteCcb(PFLT_INSTANCE instance, PDRULMF_CCB ccb);
// The writer's handle closes: the opens attached to it read on with handles of their own.
void DetachReaders(PFLT_INSTANCE instance, PDRULMF_CCB writer);
// Marks every open of the instance dead: the session behind it ended.
void CcbStampedDeathMark(PFLT_INSTANCE instance);
// The instance ends with served files still open. At teardown start their file objects are let go
// (no context of the filter left in them: the file system, which gets their requests from now on,
// knows them as opens it never made); at teardown complete, when no callback runs any more, their
// control blocks are freed and the volume reference of the virtual lock is given back.
void LetGoOfServedFileObjects(PDRULMF_INSTANCE_CONTEXT c);
void FreeServedFilesLeft(PDRULMF_INSTANCE_CONTEXT c);
// True when the file object's FsContext2 is one of the instance's own CCBs (by membership in its
// CcbList, never by reading memory at the pointer).
bool IsMyCcb(PFLT_INSTANCE instance, PFILE_OBJECT file);

}  // namespace jov::jovmf
