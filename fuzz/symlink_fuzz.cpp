// Symbolic links on their own: the input is the path-component area of a symbolic link's entry,
// which the directory build of the root reads as it fills the link's control block. A first byte with
// bit 0 set gives the entry an extended-attribute header as well.
#include <cstddef>
#include <cstdint>

#include "driver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + 1800) return 0;
  static auto* harness = new jov::fuzz::EntriesHarness();  // for the whole process: never torn down
  harness->Run([&](jov::fuzz::EntriesHarness& h) {
    namespace udf = jov::rwkudfsr::testing::udf;
    udf::Efe link = udf::DataFile(0, 30, 0);
    link.fileType = udf::kTypeSymlink;
    link.icbFlags = udf::kAdEmbedded;
    if (data[0] & 1) link.extendedAttributes = udf::EaHeader(24, 24);
    link.allocationDescriptors = udf::Bytes(data + 1, data + size);
    link.informationLength = link.objectSize = link.allocationDescriptors.size();
    h.PutEntry(2, link);
    PDCB root = h.MakeRoot();
    h.PutDirectory(h.kRootRsn, udf::Concat({udf::ParentFid(h.kRootRsn), udf::NamedFid(u"link", 2, 30)}));
    YmfsInitializeDcb(h.Context(), h.Vcb(), root, nullptr, TRUE, nullptr, FALSE);
  });
  return 0;
}
