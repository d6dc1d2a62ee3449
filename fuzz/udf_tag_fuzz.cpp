// Descriptor tags and CRCs: the tag check and the CRCs over any bytes.
#include <cstddef>
#include <cstdint>

#include "structures/udf_crc.h"
#include "structures/udf_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  YmfsCheckDescriptorCRCAndChecksum(nullptr, data, static_cast<ULONG>(size));
  UdfTagCrc(data, static_cast<LONG>(size));
  Crc32(data, size);
  return 0;
}
