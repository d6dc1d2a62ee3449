// Creating FCBs and DCBs.
//
// The root DCB is built from the File Set Descriptor while the metadata file is parsed at mount; every
// other node from the file identifier (FID) that names it in its parent directory. A new node starts as
// FcbNeedsToBeInitialized and is filled from its file entry later. Its long name goes into the parent's
// name tree; when that name is taken, the collision is resolved by giving the node whose name came from
// a translation a reconstructed name. Every creation undoes all it did when it fails or an exception
// passes, so a parent never keeps a half-built child or a name without a node.
//
// The FID comes from the medium: every offset and length read from it is checked against its size.
#include <cstring>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/fcb_lifecycle.h"
#include "structures/metadata_map.h"
#include "structures/name_tree.h"

namespace {

constexpr ULONG kRootTag = jov::PoolTag("MqRF");
constexpr ULONG kFidTagSize = 16;
// Reconstructed names differ from each other only by chance; a directory full of colliding names must
// still end the resolution.
constexpr int kMaxCollisionPasses = 16;
constexpr ULONG VCB_DEBUG_PRINT_FCB = 0x00000008;

WCHAR kRootName[2] = {u'\\', 0};

ULONG Read32(const UCHAR* p) {
  ULONG v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
USHORT Read16(const UCHAR* p) {
  USHORT v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

PERESOURCE NewResource() {
  auto resource = static_cast<PERESOURCE>(YmfsAllocateFromNPagedLookaside(&YmfsEResourceLookasideList));
  RtlZeroMemory(resource, sizeof(ERESOURCE));
  ExInitializeResourceLite(resource);
  return resource;
}

void SetUpHeader(PFCB fcb, PFCB_NONPAGED nonPaged, USHORT type) {
  fcb->Header.NodeTypeCode = static_cast<SHORT>(type);
  fcb->Header.NodeByteSize = YMFS_NODE_SIZE_FCB;
  fcb->Header.Flags |= FSRTL_FLAG_ADVANCED_HEADER;
  fcb->Header.Flags2 |= FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS;
  fcb->Header.Version = FSRTL_FCB_HEADER_V5;
  fcb->Header.FastMutex = &nonPaged->HeaderFastMutex;
  InitializeListHead(&fcb->Header.FilterContexts);
  ExInitializeFastMutex(&nonPaged->HeaderFastMutex);
  fcb->NonPaged = nonPaged;
}

// The list heads every node carries, so that the undo and the deletion can always walk them.
void InitializeLists(PFCB fcb) {
  InitializeListHead(&fcb->ParentDcbLinks);
  InitializeListHead(&fcb->StreamEntryList);
  InitializeListHead(&fcb->GhostLinks);
  InitializeListHead(&fcb->HashEaList);
  InitializeListHead(&fcb->FcbEntryList);
  if (YmfsIsDirectory(fcb)) {
    InitializeListHead(&fcb->Specific.Dcb.ChildList);
    KeInitializeMutex(&fcb->NonPaged->NameTreeMutex, 0);
  }
}

void DebugPrintNode(PIRP_CONTEXT IrpContext, PFCB fcb, int line, bool withUniqueId) {
  PVCB vcb = fcb->Vcb;
  if (!(vcb->DebugFlags & VCB_DEBUG_PRINT_FCB) || (YmfsIsFile(fcb) && YmfsIsStream(fcb))) return;
  const ULONG lsn = fcb->FeRsn == 0xFFFFFFFF ? 0xFFFFFFFF : YmfsGetLsnFromMetadataRsn(IrpContext, vcb, fcb->FeRsn, FALSE);
  if (withUniqueId) {
    DbgPrint("JOVUDFSR::%s(%d) %wZ[%llu] Rsn=%X/LSN=%X\n", "YmfsCreateFcb", line, &fcb->LongName.Unicode,
             fcb->UniqueID, fcb->FeRsn, lsn);
  } else {
    DbgPrint("JOVUDFSR::%s(%d) %wZ Rsn=%X/LSN=%X\n", "YmfsCreateFcb", line, &fcb->LongName.Unicode, fcb->FeRsn, lsn);
  }
}

// FullFileName for the node (when it has none) and for the nodes below it: every one with replaceBelow,
// else only those that have none. Parents come before their children, whose names build on theirs.
void SetFullNamesBelow(PIRP_CONTEXT IrpContext, PFCB top, bool replaceBelow) {
  if (!top->FullFileName.Buffer) YmfsSetFullFileNameInFcb(IrpContext, top);
  for (PFCB node = YmfsGetNextFcbTopDown(IrpContext, top, top); node; node = YmfsGetNextFcbTopDown(IrpContext, node, top)) {
    if (replaceBelow || !node->FullFileName.Buffer) YmfsSetFullFileNameInFcb(IrpContext, node);
  }
}

void MarkFileStructureError(PVCB vcb) { YmfsMarkVolumeReadOnly(vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE); }

// The long name of node is taken in parent; gives one of the two a reconstructed name. FALSE when the
// collision cannot be resolved.
BOOLEAN ResolveCollision(PIRP_CONTEXT IrpContext, PVCB vcb, PDCB parent, PFCB node) {
  for (int pass = 0; pass < kMaxCollisionPasses; ++pass) {
    PFCB holder = YmfsFindFcb(IrpContext, parent, &parent->Specific.Dcb.NameTreeRoot, &node->LongName.Unicode, nullptr);
    if (!holder) {
      YmfsLog(1, 'E', vcb, u"No collided Fcb was found.");
      MarkFileStructureError(vcb);
      return FALSE;
    }
    const bool directory = YmfsIsDirectory(node);
    if (directory) {
      YmfsLog(1, 'I', vcb, u"Directory(%llx) is collided with already exit Directory(%llx) Directory Name: %wZ",
              node->UniqueID, holder->UniqueID, &node->LongName.Unicode);
    } else {
      YmfsLog(1, 'I', vcb, u"File(%llx) is collided with already exit file(%llx) File Name: %wZ", node->UniqueID,
              holder->UniqueID, &node->LongName.Unicode);
    }
    PFCB renamed = RwkfsrGetRetransformFcb(node, holder);
    if (!renamed) {
      MarkFileStructureError(vcb);
      return FALSE;
    }
    if (renamed == holder) {
      // The new node takes the name; the holder is renamed below.
      YmfsRemoveNames(IrpContext, holder);
      if (YmfsIsDirectory(holder) && holder->FullFileName.Buffer) {
        MyFreePool(holder->FullFileName.Buffer);
        holder->FullFileName = UNICODE_STRING{};
      }
      if (!YmfsInsertNameLink(IrpContext, parent, node, TRUE, FALSE)) {
        YmfsLog(1, 'E', vcb, u"YmfsInsertNames(LongName) error");
        MarkFileStructureError(vcb);
        return FALSE;
      }
      if (!YmfsInsertNameLink(IrpContext, parent, node, FALSE, FALSE)) {
        YmfsLog(1, 'E', vcb, u"YmfsInsertNames(ShortName) error");
        return FALSE;
      }
      DebugPrintNode(IrpContext, node, __LINE__, YmfsIsFile(node));
      if (YmfsIsDirectory(node)) SetFullNamesBelow(IrpContext, node, false);
    }

    RwkfsrReconstructNamesInFcb(IrpContext, renamed);
    if (YmfsIsDirectory(renamed)) {
      YmfsLog(1, 'I', vcb, u"Directory name is reconstructed. New Name: %wZ UniqueID: %llx",
              &renamed->ExactCaseLongName, renamed->UniqueID);
    } else {
      YmfsLog(1, 'I', vcb, u"File name is reconstructed. New Name: %wZ UniqueID: %llx", &renamed->ExactCaseLongName,
              renamed->UniqueID);
    }
    if (!YmfsInsertNameLink(IrpContext, parent, renamed, TRUE, TRUE)) {
      node = renamed;  // collides again: the next pass resolves the renamed node's name
      continue;
    }
    if (!YmfsInsertNameLink(IrpContext, parent, renamed, FALSE, FALSE)) {
      YmfsLog(1, 'E', vcb, u"YmfsInsertNames(ShortName) error");
      return FALSE;
    }
    DebugPrintNode(IrpContext, renamed, __LINE__, YmfsIsFile(renamed));
    if (YmfsIsDirectory(renamed)) SetFullNamesBelow(IrpContext, renamed, true);
    return TRUE;
  }
  YmfsLog(1, 'E', vcb, u"Name collision is not resolved after %d passes: %wZ", kMaxCollisionPasses,
          &node->LongName.Unicode);
  MarkFileStructureError(vcb);
  return FALSE;
}

// Undoes a creation that failed: the node leaves its parent (and its names the parent's tree), and
// every piece goes back where it came from.
void UndoCreation(PIRP_CONTEXT IrpContext, PFCB fcb) {
  PVCB vcb = fcb->Vcb;
  if (YmfsIsFile(fcb)) {
    try {
      YmfsClipFcb(IrpContext, &fcb, FALSE);
    } catch (const jov::NtException&) {
      YmfsLog(1, 'E', vcb, u"YmfsCreateFcb:Exception occured in unwind process. Failed to ClipFcb...");
      YmfsMarkVolumeRaw(IrpContext, vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
    }
  }
  if (fcb->ParentDcbLinks.Flink != &fcb->ParentDcbLinks) {
    RemoveEntryList(&fcb->ParentDcbLinks);
    if (fcb->ParentDcb) ++fcb->ParentDcb->Specific.Dcb.ChildListChanges;
  }
  InitializeListHead(&fcb->ParentDcbLinks);
  if (fcb->MainFcb && fcb->MainFcb->StreamDcb == fcb) {
    fcb->MainFcb->StreamDcb = nullptr;
    fcb->MainFcb->FcbState &= ~FCB_STATE_HAS_STREAMS;
  }
  // The names leave the parent's tree with the rest of the node.
  YmfsFreeFcbStorage(IrpContext, fcb);
}

// The common construction of files, directories and stream directories.
PFCB CreateNode(PIRP_CONTEXT IrpContext, PVCB vcb, PDCB parent, ULONG fidSize, const UCHAR* fid, USHORT type,
                BOOLEAN isStreamDirectory, PFCB mainFcb) {
  const bool directory = type != YMFS_NTC_FCB;
  // The name must lie inside the FID the caller read.
  const ULONG nameOffset = fidSize >= kFidTagSize + YMFS_FID_BODY_IMPL_USE
                               ? YMFS_FID_BODY_IMPL_USE + Read16(fid + YMFS_FID_BODY_IMPL_USE_LENGTH)
                               : 0;
  const UCHAR nameLength = nameOffset ? fid[YMFS_FID_BODY_NAME_LENGTH] : 0;
  if (nameOffset == 0 || nameOffset + nameLength > fidSize - kFidTagSize) {
    YmfsLog(1, 'E', vcb, u"File identifier is out of bounds. (FidSize:%u)", fidSize);
    return nullptr;
  }

  PFCB fcb = nullptr;
  PFCB result = nullptr;
  jov::TerminationHandler termination([&](bool abnormal) {
    if (!abnormal && result) return;
    YmfsLog(2, 'D', vcb, u"Detect AbnormalTermination");
    if (fcb) UndoCreation(IrpContext, fcb);
  });

  auto record = static_cast<PFCB>(YmfsAllocateFromPagedLookaside(&YmfsFcbLookasideList));
  PFCB_NONPAGED nonPaged;
  try {
    nonPaged = static_cast<PFCB_NONPAGED>(YmfsAllocateFromNPagedLookaside(&YmfsFcbNonPagedLookasideList));
  } catch (...) {
    YmfsFreeToPagedLookaside(&YmfsFcbLookasideList, record);
    throw;
  }
  RtlZeroMemory(record, sizeof(FCB));
  RtlZeroMemory(nonPaged, sizeof(FCB_NONPAGED));
  fcb = record;
  fcb->Vcb = vcb;
  SetUpHeader(fcb, nonPaged, type);
  InitializeLists(fcb);
  FsRtlInitializeLargeMcb(&fcb->ExtMcb, PagedPool);
  FsRtlInitializeLargeMcb(&fcb->AllocMcb, PagedPool);
  fcb->FcbCondition = FcbNeedsToBeInitialized;
  fcb->FileCharacteristics = fid[YMFS_FID_BODY_CHARACTERISTICS];
  fcb->Header.Resource = NewResource();
  fcb->Header.PagingIoResource = NewResource();

  if (isStreamDirectory) {
    mainFcb->StreamDcb = fcb;
    fcb->MainFcb = mainFcb;
    mainFcb->FcbState |= FCB_STATE_HAS_STREAMS;
    fcb->FcbState |= FCB_STATE_STREAM;
  } else {
    fcb->UniqueID = Read32(fid + YMFS_FID_BODY_UNIQUE_ID);
    InsertListOrderByUniqueId(parent, fcb);
    fcb->ParentDcb = parent;
    if (!directory && (parent->FcbState & FCB_STATE_STREAM)) {
      fcb->FcbState |= FCB_STATE_STREAM;
      fcb->MainFcb = parent->MainFcb;
    }
  }

  fcb->FidSize = fidSize;
  fcb->FeRsn = Read32(fid + YMFS_FID_BODY_ICB_LOCATION);
  fcb->FeSize = Read32(fid + YMFS_FID_BODY_ICB_LENGTH);
  fcb->FirstAedRsn = 0xFFFFFFFF;
  fcb->AedReserved = 0xFFFFFFFF;
  if (!directory) {
    // No completion or unlock routine of its own: the lock package completes the lock requests.
    FsRtlInitializeFileLock(&fcb->Specific.Fcb.FileLock, nullptr, nullptr);
    FsRtlInitializeOplock(&fcb->Specific.Fcb.Oplock);
    fcb->Header.IsFastIoPossible = FastIoIsPossible;
  }

  YmfsConstructNamesInFcb(IrpContext, fcb, fid + nameOffset, nameLength);
  if (fcb->UntranslatedName.Buffer) {
    if (directory) {
      YmfsLog(1, 'I', vcb, u"Directory name is transformed. %wZ -> %wZ UniqueID: %llx", &fcb->UntranslatedName,
              &fcb->ExactCaseLongName, fcb->UniqueID);
    } else {
      YmfsLog(1, 'I', vcb, u"File name is transformed. %wZ -> %wZ UniqueID: %llx", &fcb->UntranslatedName,
              &fcb->ExactCaseLongName, fcb->UniqueID);
    }
  }
  if (directory) YmfsSetFullFileNameInFcb(IrpContext, fcb);

  if (!isStreamDirectory) {
    const BOOLEAN inserted = YmfsInsertNames(IrpContext, parent, fcb, &fcb->LongName, TRUE, TRUE, TRUE);
    fcb->LongName.Fcb = fcb;
    fcb->FcbState |= parent->FcbState & FCB_STATE_INHERITED;
    if (inserted) {
      if (!YmfsInsertNameLink(IrpContext, parent, fcb, FALSE, FALSE)) {
        YmfsLog(1, 'E', vcb, directory ? u"YmfsInsertNames(ShortName)" : u"YmfsInsertNames(ShortName) error");
        return nullptr;
      }
    } else if (!ResolveCollision(IrpContext, vcb, parent, fcb)) {
      return nullptr;
    }
  }
  DebugPrintNode(IrpContext, fcb, __LINE__, false);

  if (!directory) fcb->OverwriteIdPending = 0;
  result = fcb;
  return result;
}

}  // namespace

PFCB YmfsCreateFcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Parent, ULONG FidSize, const UCHAR* FidBody) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsCreateFcb Vcb=NULL");
    return nullptr;
  }
  return CreateNode(IrpContext, Vcb, Parent, FidSize, FidBody, YMFS_NTC_FCB, FALSE, nullptr);
}

PDCB YmfsCreateDcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Parent, ULONG FidSize, const UCHAR* FidBody,
                   BOOLEAN IsStreamDirectory, PFCB MainFcb) {
  if (IsStreamDirectory && !MainFcb) {
    YmfsLog(1, 'E', Vcb, u"Creating Stream Dicrectory but Main Stream File is not found.");
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, TRUE);
    return nullptr;
  }
  return CreateNode(IrpContext, Vcb, Parent, FidSize, FidBody, YMFS_NTC_DCB, IsStreamDirectory, MainFcb);
}

BOOLEAN YmfsCreateRootDcb(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* FsdBody) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsCreateRootDcb Vcb=NULL");
    return FALSE;
  }
  // File Set Descriptor fields, as offsets from the end of its tag.
  const USHORT level = Read16(FsdBody + 12);
  const USHORT maxLevel = Read16(FsdBody + 14);
  const ULONG charSetList = Read32(FsdBody + 16);
  const ULONG maxCharSetList = Read32(FsdBody + 20);
  const ULONG fileSetNumber = Read32(FsdBody + 24);
  const ULONG fileSetDescNumber = Read32(FsdBody + 28);
  const ULONG rootLength = Read32(FsdBody + 384);
  const ULONG rootLocation = Read32(FsdBody + 388);
  const ULONG streamDirLength = Read32(FsdBody + 448);
  const WCHAR drive = Vcb->DosName;
  const ULONG volumeId = Vcb->UniqueID;

  if (level != 3 || maxLevel < 3) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FSD error (InterChangeLevel:%04X/%04X)", drive, volumeId, level,
            maxLevel);
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
  }
  if (rootLength == 0) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FSD error (Root Directory ICB. (Len:%04X)/(Location%04X)", drive,
            volumeId, rootLength, rootLocation);
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
  }
  if (charSetList != 1 || maxCharSetList != 1) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FSD error (CharSetList:%04X/%04X)", drive, volumeId, charSetList,
            maxCharSetList);
    return FALSE;
  }
  if (fileSetNumber != 0) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FSD error (FileSetNo:%04X)", drive, volumeId, fileSetNumber);
    return FALSE;
  }
  if (fileSetDescNumber != 0) {
    YmfsLog(1, 'E', Vcb, u"[%wc:UniqueID %08X] Check FSD error (FileSetDescNo:%04X)", drive, volumeId,
            fileSetDescNumber);
    return FALSE;
  }
  // No system stream directory is no reason to refuse writing: this system's own format and metadata
  // flush never record one, so a volume it formatted would otherwise never be writable.
  if (streamDirLength == 0) {
    YmfsLog(2, 'D', Vcb, u"[%wc:UniqueID %08X] FSD without a system stream directory", drive, volumeId);
  }
  if (Vcb->RootDcb) {
    YmfsLog(1, 'E', Vcb, u"YmfsCreateRootDcb::Vcb->RootDcb != NULL");
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
    YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }

  PFCB_NONPAGED nonPaged = nullptr;
  bool built = false;
  jov::TerminationHandler termination([&](bool abnormal) {
    if (built) return;
    YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination");
    PFCB root = Vcb->RootDcb;
    if (!root) return;
    if (nonPaged) {
      YmfsFreeFcbStorage(IrpContext, root);
    } else {
      MyFreePoolWithTag(root, kRootTag);
    }
    Vcb->RootDcb = nullptr;
  });

  PFCB root = static_cast<PFCB>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_NONPAGED, sizeof(FCB), kRootTag));
  RtlZeroMemory(root, sizeof(FCB));
  Vcb->RootDcb = root;
  auto newNonPaged = static_cast<PFCB_NONPAGED>(YmfsAllocateFromNPagedLookaside(&YmfsFcbNonPagedLookasideList));
  RtlZeroMemory(newNonPaged, sizeof(FCB_NONPAGED));
  SetUpHeader(root, newNonPaged, YMFS_NTC_ROOT_DCB);
  nonPaged = newNonPaged;
  InitializeLists(root);
  FsRtlInitializeLargeMcb(&root->ExtMcb, NonPagedPool);
  FsRtlInitializeLargeMcb(&root->AllocMcb, NonPagedPool);
  root->Header.Resource = NewResource();
  root->Header.PagingIoResource = NewResource();
  root->FcbCondition = FcbNeedsToBeInitialized;
  root->Vcb = Vcb;

  // The root's names are the constant backslash; they are never freed.
  const UNICODE_STRING rootName{sizeof(WCHAR), 2 * sizeof(WCHAR), kRootName};
  root->FullFileName = rootName;
  root->LongName.Unicode = rootName;
  root->LongName.Fcb = root;
  root->ExactCaseLongName = rootName;
  root->ShortNameBuffer[0] = kRootName[0];
  root->ShortName.Unicode = UNICODE_STRING{sizeof(WCHAR), sizeof(root->ShortNameBuffer), root->ShortNameBuffer};
  root->ShortName.Fcb = root;
  root->FileAttributes = FILE_ATTRIBUTE_DIRECTORY;

  root->FeRsn = rootLocation;
  root->FeSize = rootLength;
  root->FirstAedRsn = 0xFFFFFFFF;
  root->AedReserved = 0xFFFFFFFF;
  built = true;
  return rootLength != 0;
}
