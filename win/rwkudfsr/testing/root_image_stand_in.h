// The metadata image rebuild of the metadata writer's stand-in made to answer with one real sector: the
// root directory's entry, read from the disc, placed at its RSN. Enough for a move to the next disc to
// format it with an image the unit writes.
#pragma once

#include <vector>

#include "emu/drive.h"
#include "metadata_writer/image_place.h"
#include "structures/extent_map.h"
#include "testing/formatted_cartridge.h"
#include "testing/stand_ins_metadata_writer.h"

// Context: the IRP context the image placement runs with (set up here for Vcb); Root receives the entry.
inline void RebuildImageOfRoot(PIRP_CONTEXT Context, jov::emu::EmulatedDrive* Drive, PVCB Vcb,
                               std::vector<uint8_t>* Root) {
  *Context = {};
  Context->NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  Context->NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
  Context->Vcb = Vcb;
  Context->IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  Root->assign(2048, 0);
  ULONG lsn = 0;
  ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&Vcb->Metadata.MetadataMCB, formatted::kRootRsn, TRUE, &lsn, nullptr,
                                           nullptr, nullptr, nullptr));
  ASSERT_TRUE(Drive->ReadBlocks(lsn, *Root).Good());
  MetadataWriterStandIns::onRebuild = [Context, Root](PVCB v, PLARGE_MCB plan, KGlobalBufferUseFile* image, BOOLEAN) {
    EXPECT_TRUE(YmfsMcbAddEntryWithSector(plan, formatted::kRootRsn, 0, 1, YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE));
    if (image->GetSize() == 0) image->Memory.Allocate(KGLOBAL_PAGES, 32 * 2048, jov::PoolTag("MqT9"));
    const NTSTATUS status = YmfsPlaceMetadataImage(Context, v, FALSE, image, Root->data(), 2048, 0,
                                                   formatted::kRootRsn, u"write %08X", u"cache %08X");
    v->MetaImgMcbValid = TRUE;
    return status;
  };
}
