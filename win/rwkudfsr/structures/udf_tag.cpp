// The logging tag check over the pure one of udf_crc.

#include "structures/udf_tag.h"

#include <algorithm>
#include <cstring>

#include "support/error_log.h"
#include "structures/udf_crc.h"

BOOLEAN YmfsCheckDescriptorCRCAndChecksum(IRP_CONTEXT*, const void* Descriptor, ULONG DescriptorLength) {
  const UdfTagState state = UdfCheckDescriptorTag(Descriptor, DescriptorLength);
  if (state == UdfTagState::BadCRCLength) {
    UdfDescriptorTag tag{};
    std::memcpy(&tag, Descriptor, std::min<size_t>(DescriptorLength, sizeof(tag)));
    YmfsLog(1, 'E', nullptr, u"illegal tag.CRCLength size=%#X. ", tag.CRCLength);
  }
  return state == UdfTagState::Intact;
}
