// Salvage records of the EFE cache file: the file entry (extended attributes, allocation descriptors,
// symbolic links, stream directory), its allocation extent descriptor blocks, the stream directory and
// the stream, all taken from the input.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < SVG_ENTRY + sizeof(UdfExtendedFileEntry) || size > 64 * 1024) return 0;
  static auto* harness = new jov::fuzz::EntriesHarness();  // for the whole process: never torn down
  harness->Run([&](jov::fuzz::EntriesHarness& h) {
    namespace udf = jov::rwkudfsr::testing::udf;
    PDCB root = h.MakeRoot();
    udf::Fid fid;
    fid.identifier = udf::CompressName(u"f");
    fid.icbBlock = 2;
    h.PutDirectory(h.kRootRsn, udf::Concat({udf::ParentFid(h.kRootRsn), fid.Build()}));
    if (!YmfsInitializeDcb(h.Context(), h.Vcb(), root, nullptr, FALSE, nullptr, FALSE)) return;
    PFCB file = CONTAINING_RECORD(root->Specific.Dcb.ChildList.Flink, FCB, ParentDcbLinks);
    if (&file->ParentDcbLinks == &root->Specific.Dcb.ChildList) return;
    const YMFS_SALVAGE_RECORD record{data, static_cast<ULONG>(size)};
    YmfsInitializeFcbForSVG(h.Context(), h.Vcb(), file, data + SVG_ENTRY, &record);
  });
  return 0;
}
