// The descriptor sequence images that a mount keeps in the Vcb and the closes link, built as the
// write-once format builds them for a disc whose last sector is LastLba.
#pragma once

#include <vector>

#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

inline NTSTATUS MakeVdsImages(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG LastLba) {
  MvdsCache(Vcb).Allocate(KPOOL_PAGED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
  RvdsCache(Vcb).Allocate(KPOOL_PAGED, YMFS_VDS_IMAGE_SIZE, jov::PoolTag("MqVD"));
  std::vector<UCHAR> work(0x10000);
  TIME_FIELDS t{};
  t.Year = 2026;
  t.Month = t.Day = 1;
  return RwkfsrBuildVDSWO(IrpContext, Vcb, work.data(), static_cast<ULONG>(work.size()), &t, 0x1000, LastLba, 0x42);
}
