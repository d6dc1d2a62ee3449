// The VCB a fuzz harness hands to the driver's readers for one input: a mounted volume's control block
// with its resource, lists and the metadata file's two (empty) extent maps; and its release, which
// gives back what the readers leave with it.
#pragma once

#include <memory>

#include "structures/ymfs_procs.h"
#include "volume/volume_descriptors.h"

namespace jov::fuzz {

inline std::unique_ptr<VCB> NewVcb(ULONG partitionStart) {
  auto vcb = std::make_unique<VCB>();
  ExInitializeResourceLite(&vcb->VcbResource);
  InitializeListHead(&vcb->MetaImageSpaceList);
  InitializeListHead(&vcb->CcbList);
  InitializeListHead(&vcb->GhostList);
  vcb->VolumeFileHeader.NodeTypeCode = YMFS_NTC_VCB;
  vcb->VolumeFileHeader.NodeByteSize = YMFS_NODE_SIZE_VCB;
  vcb->VcbCondition = VcbGood;
  vcb->DosName = u'E';
  vcb->UniqueID = 0x0A0B0C01;
  vcb->MountInfo.VolumeStatus = 3;
  vcb->MountInfo.MediumType = 0xF1;
  vcb->PhysicalPartition.StartLsn = partitionStart;
  FsRtlInitializeLargeMcb(&vcb->Metadata.MetadataMCB, PagedPool);
  FsRtlInitializeLargeMcb(&vcb->Metadata.MirrorMetadataMCB, PagedPool);
  return vcb;
}

// Frees the descriptor sequence images and the metadata entry blocks, then the VCB.
inline void DropVcb(std::unique_ptr<VCB>& vcb) {
  MvdsCache(vcb.get()).Free();
  RvdsCache(vcb.get()).Free();
  for (KPooledBuffer& block : vcb->Metadata.BlockBuffers) block.Free();
  FsRtlUninitializeLargeMcb(&vcb->Metadata.MetadataMCB);
  FsRtlUninitializeLargeMcb(&vcb->Metadata.MirrorMetadataMCB);
  ExDeleteResourceLite(&vcb->VcbResource);
  vcb.reset();
}

}  // namespace jov::fuzz
